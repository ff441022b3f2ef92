#include "store/union.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "store/claves_usuario.hpp"
#include "store/papelera.hpp"

namespace zunvela {

namespace {

// The store's times are local texts in FMT_HOY, FMT_AHORA or FMT_BLOQUEO: each a prefix of the next, so that
// comparing the texts compares the times (a date alone as its day's start).
const std::string& mas_tarde(const std::string& a, const std::string& b) {
    return b > a ? b : a;
}

std::string base_de(const EntradaBoveda& e) {
    return mas_tarde(texto_de(e, "creado"), texto_de(e, "modificado"));
}

const Json* cambios_de(const EntradaBoveda& e) {
    const auto it = e.find(CAMBIOS);
    return it != e.end() && it->is_object() ? &*it : nullptr;
}

// When the member last changed: its own time when an edit noted one, else the password's last change for the
// password, else the entry's dates.
std::string cambio_de(const EntradaBoveda& e, const std::string& miembro) {
    if (const Json* c = cambios_de(e))
        if (const auto it = c->find(miembro); it != c->end() && it->is_string())
            return it->get<std::string>();
    std::string t = base_de(e);
    if (const Json& h = historial_de(e); miembro == "password" && !h.empty())
        t = mas_tarde(t, texto_de(h.back(), "cambiado_el"));
    return t;
}

// The entry's last change of any kind.
std::string ultimo_cambio(const EntradaBoveda& e) {
    std::string t = cambio_de(e, "password");
    if (const Json* c = cambios_de(e))
        for (const Json& v : *c)
            if (v.is_string())
                t = mas_tarde(t, v.get<std::string>());
    return t;
}

// A secret member and the list that keeps its old values.
struct Guardado {
    const char* miembro;
    const char* lista;
};
constexpr Guardado GUARDADOS[] = {{"password", "historial"}, {"totp", "historial_totp"}};

const Json& lista_de(const EntradaBoveda& e, const Guardado& g) {
    static const Json vacia = Json::array();
    const auto it = e.find(g.lista);
    return it != e.end() && it->is_array() ? *it : vacia;
}

// Both lists, oldest first, each item once; then the value that lost, unless a list holds it.
Json historial_unido(const EntradaBoveda& v, const EntradaBoveda& o, const EntradaBoveda& ganadora,
                     const std::string& perdida, const Guardado& g) {
    Json h = lista_de(v, g);
    for (const Json& item : lista_de(o, g))
        if (std::find(h.begin(), h.end(), item) == h.end())
            h.push_back(item);
    std::stable_sort(h.begin(), h.end(), [](const Json& a, const Json& b) {
        return texto_de(a, "cambiado_el") < texto_de(b, "cambiado_el");
    });
    const bool guardada = std::any_of(h.begin(), h.end(),
                                      [&](const Json& item) { return vista_de(item, g.miembro) == perdida; });
    if (!perdida.empty() && !guardada) {
        // Replaced by whoever set the value that won, when they did (the history's form has no seconds).
        const Json& suya = lista_de(ganadora, g);
        const std::string por =
            suya.empty() ? texto_de(ganadora, "propietario") : texto_de(suya.back(), "cambiado_por");
        h.push_back(Json{{g.miembro, perdida},
                         {"cambiado_por", por},
                         {"cambiado_el", cambio_de(ganadora, g.miembro).substr(0, 16)}});
    }
    while (h.size() > MAX_HISTORIAL) {
        olvidar(h.front());
        h.erase(h.begin());
    }
    return h;
}

// Merges `o` into `v`, member by member; a tie keeps `v`'s. True when `v` changed.
bool unir_entrada(EntradaBoveda& v, const EntradaBoveda& o) {
    if (v == o || !v.is_object() || !o.is_object())
        return false;
    EntradaBoveda r = v;
    for (const auto& [clave, valor] : o.items()) {
        if (clave == "id" || clave == "historial" || clave == "historial_totp" || clave == CAMBIOS)
            continue;
        const auto mio = v.find(clave);
        if (mio == v.end() || (*mio != valor && cambio_de(o, clave) > cambio_de(v, clave)))
            r[clave] = valor;
    }
    // No secret is lost: the one that did not win goes into its list of old values.
    for (const Guardado& g : GUARDADOS) {
        const std::string pv = texto_de(v, g.miembro);
        const std::string po = texto_de(o, g.miembro);
        const auto hv = v.find(g.lista);
        // A history that is not a list is never written over.
        if (hv != v.end() && !hv->is_array())
            continue;
        if (pv != po) {
            const bool gana_o = texto_de(r, g.miembro) == po;
            Json h = historial_unido(v, o, gana_o ? o : v, gana_o ? pv : po, g);
            if (!h.empty())
                r[g.lista] = std::move(h);
        } else if (!lista_de(o, g).empty() && lista_de(o, g) != lista_de(v, g)) {
            // The same value reached by different ways: one side may keep a value the other lost.
            r[g.lista] = historial_unido(v, o, v, "", g);
        }
    }
    const Json* cv = cambios_de(v);
    const Json* co = cambios_de(o);
    if (co && (cv || v.find(CAMBIOS) == v.end())) {
        Json c = cv ? *cv : Json::object();
        for (const auto& [miembro, cuando] : co->items())
            if (cuando.is_string() &&
                (!c.contains(miembro) || texto_de(c, miembro) < cuando.get<std::string>()))
                c[miembro] = cuando;
        r[CAMBIOS] = std::move(c);
    }
    if (r == v) {
        olvidar(r);
        return false;
    }
    v.swap(r);
    olvidar(r);
    return true;
}

// The list member to change, created when missing; absent when it holds something else.
Json* lista(Boveda& b, const char* miembro) {
    const auto it = b.find(miembro);
    if (it == b.end())
        return &(b[miembro] = Json::array());
    return it->is_array() ? &*it : nullptr;
}

const Json& lista_de(const Boveda& b, const char* miembro) {
    static const Json vacia = Json::array();
    const auto it = b.find(miembro);
    return it != b.end() && it->is_array() ? *it : vacia;
}

std::unordered_map<std::string, std::size_t> por_id(const Json& lista, bool en_papelera) {
    std::unordered_map<std::string, std::size_t> r;
    for (std::size_t i = 0; i < lista.size(); ++i)
        if (std::string id = texto_de(en_papelera ? entrada_de(lista[i]) : lista[i], "id"); !id.empty())
            r.emplace(std::move(id), i);
    return r;
}

// Drops the items marked, wiping them.
void quitar_marcadas(Json& lista, const std::vector<bool>& fuera) {
    Json quedan = Json::array();
    for (std::size_t i = 0; i < lista.size(); ++i) {
        if (i < fuera.size() && fuera[i])
            olvidar(lista[i]);
        else
            quedan.push_back(std::move(lista[i]));
    }
    lista = std::move(quedan);
}

} // namespace

ResultadoUnion unir_bovedas(Boveda& viva, const Boveda& otra) {
    ResultadoUnion r;
    if (!viva.is_object() || !otra.is_object())
        return r;
    // The deletions of both sides, each id with its latest time.
    std::unordered_map<std::string, std::string> eliminadas;
    for (const Boveda* b : {static_cast<const Boveda*>(&viva), &otra})
        for (const Json& l : eliminadas_de(*b))
            if (std::string id = texto_de(l, "id"); !id.empty()) {
                std::string& t = eliminadas[id];
                t = mas_tarde(t, texto_de(l, "el"));
            }
    // Deleted for good after the copy's last change.
    const auto eliminada = [&](const std::string& id, const std::string& cambio) {
        const auto it = eliminadas.find(id);
        return it != eliminadas.end() && it->second >= cambio;
    };

    // Members are added first: adding one moves the others.
    for (const auto& [clave, valor] : otra.items())
        if (clave != "entradas" && clave != "papelera" && clave != "eliminadas" && clave != "categorias" &&
            !viva.contains(clave))
            viva[clave] = valor;
    if (!eliminadas_de(otra).empty())
        if (Json* mias = lista(viva, "eliminadas"))
            for (const Json& l : eliminadas_de(otra))
                if (std::find(mias->begin(), mias->end(), l) == mias->end())
                    mias->push_back(l);
    const bool tenia_papelera = viva.contains("papelera");
    for (const char* m : {"entradas", "papelera", "categorias"})
        if (!viva.contains(m))
            viva[m] = Json::array();
    Json* entradas = lista(viva, "entradas");
    Json* papelera = lista(viva, "papelera");
    if (!entradas || !papelera)
        return r;

    const auto en_vivo = por_id(*entradas, false);
    const auto en_papelera = por_id(*papelera, true);
    std::vector<bool> fuera_vivo(entradas->size()), fuera_papelera(papelera->size());
    Json vuelven = Json::array(), a_papelera = Json::array();

    for (const EntradaBoveda& eo : lista_de(otra, "entradas")) {
        const std::string id = texto_de(eo, "id");
        if (const auto i = en_vivo.find(id); !id.empty() && i != en_vivo.end()) {
            r.cambiadas += unir_entrada((*entradas)[i->second], eo);
        } else if (const auto j = en_papelera.find(id); !id.empty() && j != en_papelera.end()) {
            Json& item = (*papelera)[j->second];
            const bool despues = ultimo_cambio(eo) > texto_de(item, "borrado_el");
            const bool cambia = unir_entrada(item["entrada"], eo);
            if (despues) {
                vuelven.push_back(std::move(item["entrada"]));
                fuera_papelera[j->second] = true;
            }
            r.cambiadas += despues || cambia;
        } else if (id.empty() ? std::find(entradas->begin(), entradas->end(), eo) == entradas->end()
                              : !eliminada(id, ultimo_cambio(eo))) {
            vuelven.push_back(eo);
            ++r.anadidas;
        }
    }
    for (const Json& io : lista_de(otra, "papelera")) {
        const EntradaBoveda& eo = entrada_de(io);
        const std::string id = texto_de(eo, "id");
        if (id.empty())
            continue;
        const std::string borrado = texto_de(io, "borrado_el");
        if (const auto i = en_vivo.find(id); i != en_vivo.end()) {
            EntradaBoveda& ev = (*entradas)[i->second];
            const bool despues = borrado > ultimo_cambio(ev);
            const bool cambia = unir_entrada(ev, eo);
            if (despues) {
                Json item = io;
                item["entrada"] = std::move(ev);
                a_papelera.push_back(std::move(item));
                fuera_vivo[i->second] = true;
            }
            r.cambiadas += despues || cambia;
        } else if (const auto j = en_papelera.find(id); j != en_papelera.end()) {
            r.cambiadas += unir_entrada((*papelera)[j->second]["entrada"], eo);
        } else if (!eliminada(id, mas_tarde(ultimo_cambio(eo), borrado))) {
            a_papelera.push_back(io);
            ++r.anadidas;
        }
    }
    // What the other side deleted for good goes here too, unless changed here since.
    for (std::size_t i = 0; i < entradas->size(); ++i)
        if (!fuera_vivo[i] && eliminada(texto_de((*entradas)[i], "id"), ultimo_cambio((*entradas)[i]))) {
            fuera_vivo[i] = true;
            ++r.eliminadas;
        }
    for (std::size_t j = 0; j < papelera->size(); ++j) {
        const Json& item = (*papelera)[j];
        if (!fuera_papelera[j] &&
            eliminada(texto_de(entrada_de(item), "id"),
                      mas_tarde(ultimo_cambio(entrada_de(item)), texto_de(item, "borrado_el")))) {
            fuera_papelera[j] = true;
            ++r.eliminadas;
        }
    }
    quitar_marcadas(*entradas, fuera_vivo);
    quitar_marcadas(*papelera, fuera_papelera);
    for (Json& e : vuelven)
        entradas->push_back(std::move(e));
    for (Json& item : a_papelera)
        papelera->push_back(std::move(item));
    if (papelera->empty() && !tenia_papelera)
        viva.erase("papelera");

    if (Json* categorias = lista(viva, "categorias"))
        for (const Categoria& c : lista_de(otra, "categorias"))
            if (std::none_of(categorias->begin(), categorias->end(), [&](const Categoria& mia) {
                    return vista_de(mia, "nombre") == vista_de(c, "nombre");
                }))
                categorias->push_back(c);
    return r;
}

ResultadoUnion unir_usuarios(Json& viva, const Json& otra, Json& eliminados_viva,
                             const Json& eliminados_otra) {
    ResultadoUnion r;
    if (!viva.is_object() || !otra.is_object())
        return r;
    if (!eliminados_viva.is_object())
        eliminados_viva = Json::object();
    if (eliminados_otra.is_object())
        for (const auto& [nombre, l] : eliminados_otra.items())
            if (l.is_object() &&
                texto_de(l, "el") > texto_de(eliminados_viva.value(nombre, Json::object()), "el"))
                eliminados_viva[nombre] = l;
    const auto cambiado = [](const Json& u) {
        const std::string t = texto_de(u, CAMBIADO);
        return t.empty() ? texto_de(u, "creado") : t;
    };
    // Deleted after the record last changed: a name created again later is someone new.
    const auto eliminado = [&](const std::string& nombre, const Json& u) {
        const auto it = eliminados_viva.find(nombre);
        return it != eliminados_viva.end() && it->is_object() && texto_de(*it, "el") >= cambiado(u);
    };
    for (const auto& [nombre, suyo] : otra.items()) {
        const auto it = viva.find(nombre);
        if (it == viva.end()) {
            if (!eliminado(nombre, suyo)) {
                viva[nombre] = suyo;
                ++r.anadidas;
            }
            continue;
        }
        if (*it == suyo || !it->is_object() || !suyo.is_object())
            continue;
        Json u = cambiado(suyo) > cambiado(*it) ? suyo : *it;
        const Json& otro = cambiado(suyo) > cambiado(*it) ? *it : suyo;
        const auto intentos = [](const Json& x) {
            const auto i = x.find("intentos");
            return i != x.end() && i->is_number_integer() ? i->get<std::int64_t>() : std::int64_t{0};
        };
        if (intentos(otro) > intentos(u))
            u["intentos"] = otro["intentos"];
        if (texto_de(otro, "bloqueado_hasta") > texto_de(u, "bloqueado_hasta"))
            u["bloqueado_hasta"] = otro["bloqueado_hasta"];
        // The wrap of the newer vault key, whichever record it came with: after a deletion on one side the
        // vault is under that key, and the older wrap would open nothing.
        if (generacion_sobre(otro) > generacion_sobre(u) &&
            vista_de(otro, M_PUBLICA) == vista_de(u, M_PUBLICA))
            for (const char* m : {M_SOBRE_BOVEDA, M_GENERACION_SOBRE, M_AVAL})
                if (otro.contains(m))
                    u[m] = otro[m];
        if (u != *it) {
            it->swap(u);
            ++r.cambiadas;
        }
    }
    std::vector<std::string> fuera;
    for (const auto& [nombre, u] : viva.items())
        if (u.is_object() && eliminado(nombre, u))
            fuera.push_back(nombre);
    for (const std::string& nombre : fuera)
        viva.erase(nombre);
    r.eliminadas = fuera.size();
    // A name still here was created again after its deletion.
    for (const auto& [nombre, _] : viva.items())
        eliminados_viva.erase(nombre);
    return r;
}

ResultadoUnion unir_usuarios(Json& viva, const Json& otra) {
    Json eliminados = Json::object();
    return unir_usuarios(viva, otra, eliminados);
}

void anotar_usuarios_eliminados(Json& eliminados, const Json& antes, const Json& despues, Instante ahora) {
    if (!eliminados.is_object())
        eliminados = Json::object();
    const std::string cuando = texto_local(ahora, FMT_BLOQUEO);
    for (const auto& [nombre, u] : antes.items())
        if (!despues.contains(nombre))
            eliminados[nombre] = Json{{"el", cuando}, {"creado", texto_de(u, "creado")}};
    std::vector<std::string> fuera;
    for (const auto& [nombre, l] : eliminados.items()) {
        const auto t = leer_local(texto_de(l, "el"), FMT_BLOQUEO);
        if (despues.contains(nombre) || !t || *t < ahora - DIAS_ELIMINADAS)
            fuera.push_back(nombre);
    }
    for (const std::string& nombre : fuera)
        eliminados.erase(nombre);
}

} // namespace zunvela
