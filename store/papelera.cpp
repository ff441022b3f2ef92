#include "store/papelera.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "store/errores.hpp"

namespace zunvela {

namespace {

// A missing id, or one that is not a string, matches nothing instead of throwing.
bool tiene_id(const Json& e, std::string_view eid) {
    const auto it = e.find("id");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == eid;
}

const Json& lista_vacia() {
    // Static, so that the readers can return a reference even when there is no list to refer to.
    static const Json vacia = Json::array();
    return vacia;
}

// The member as a list to change, created when missing; absent when it holds something else.
Json* lista_de(Json& objeto, std::string_view miembro) {
    const auto it = objeto.find(miembro);
    if (it == objeto.end())
        return &(objeto[std::string(miembro)] = Json::array());
    return it->is_array() ? &*it : nullptr;
}

// Removes the trash's items that `quitar` picks, wiping them; how many went.
template <typename F> std::size_t quitar_si(Boveda& b, F&& quitar) {
    const auto it = b.find("papelera");
    if (it == b.end() || !it->is_array())
        return 0;
    // Survivors are moved to a new list in their old order, in one pass; erasing in place would
    // shift the rest at each removal.
    Json quedan = Json::array();
    std::size_t quitados = 0;
    for (Json& item : *it) {
        if (quitar(item)) {
            olvidar(item);
            ++quitados;
        } else {
            quedan.push_back(std::move(item));
        }
    }
    *it = std::move(quedan);
    return quitados;
}

// What left the trash for good: its id, and when.
using Eliminadas = std::vector<std::pair<std::string, std::string>>;

// Kept among the deleted once the trash is done with (adding the member moves the trash); a list that is not
// one is left alone, like the trash's.
void anotar_eliminadas(Boveda& b, const Eliminadas& ids) {
    if (ids.empty())
        return;
    Json* eliminadas = lista_de(b, "eliminadas");
    if (!eliminadas)
        return;
    for (const auto& [id, cuando] : ids)
        eliminadas->push_back(Json{{"id", id}, {"el", cuando}});
}

// Picks an item for `quitar_si`, noting its id as deleted at `cuando` (or when it was trashed).
template <typename F> auto anotando(Eliminadas& ids, const std::string* cuando, F&& quitar) {
    return [&ids, cuando, quitar](const Json& item) {
        if (!quitar(item))
            return false;
        if (std::string id = texto_de(entrada_de(item), "id"); !id.empty())
            ids.emplace_back(std::move(id), cuando ? *cuando : texto_de(item, "borrado_el"));
        return true;
    };
}

} // namespace

const EntradaBoveda& entrada_de(const Json& item) {
    static const Json nada = Json::object();
    const auto it = item.is_object() ? item.find("entrada") : item.end();
    return it != item.end() && it->is_object() ? *it : nada;
}

const Json& eliminadas_de(const Boveda& b) {
    const auto it = b.find("eliminadas");
    return it != b.end() && it->is_array() ? *it : lista_vacia();
}

const Json& papelera_de(const Boveda& b) {
    const auto it = b.find("papelera");
    return it != b.end() && it->is_array() ? *it : lista_vacia();
}

const Json& historial_de(const EntradaBoveda& e) {
    const auto it = e.find("historial");
    return it != e.end() && it->is_array() ? *it : lista_vacia();
}

const Json& historial_totp_de(const EntradaBoveda& e) {
    const auto it = e.find("historial_totp");
    return it != e.end() && it->is_array() ? *it : lista_vacia();
}

bool a_papelera(Boveda& b, std::string_view eid, const std::string& por, const std::string& cuando) {
    const Json& antes = b["entradas"];
    // Checked before lista_de, so that an unknown id neither adds an empty trash to the vault nor
    // throws over a damaged one.
    if (std::none_of(antes.begin(), antes.end(), [&](const EntradaBoveda& e) { return tiene_id(e, eid); }))
        return false;
    Json* papelera = lista_de(b, "papelera");
    if (!papelera)
        throw ErrorAlmacen("La papelera de la bóveda está dañada: la entrada no se ha eliminado.");
    // Taken after the trash member may have been added: adding a member moves the others.
    Json& entradas = b["entradas"];
    Json quedan = Json::array();
    bool movida = false;
    for (EntradaBoveda& e : entradas) {
        if (tiene_id(e, eid)) {
            // Entries sharing the id each get an item of their own: from A, B, A, deleting A
            // leaves B and trashes two.
            papelera->push_back(
                Json{{"entrada", std::move(e)}, {"borrado_por", por}, {"borrado_el", cuando}});
            movida = true;
        } else {
            quedan.push_back(std::move(e));
        }
    }
    entradas = std::move(quedan);
    return movida;
}

bool sacar_de_papelera(Boveda& b, std::string_view eid, const std::string& cuando) {
    Json& entradas = b["entradas"];
    const bool ya_esta = std::any_of(entradas.begin(), entradas.end(),
                                     [&](const EntradaBoveda& e) { return tiene_id(e, eid); });
    const auto p = b.find("papelera");
    if (p == b.end() || !p->is_array())
        return false;
    Json* papelera = &*p;
    for (auto it = papelera->begin(); it != papelera->end(); ++it) {
        if (!tiene_id(entrada_de(*it), eid))
            continue;
        if (!ya_esta) {
            entradas.push_back(std::move((*it)["entrada"]));
            anotar_cambios(entradas.back(), {"papelera"}, cuando);
        }
        olvidar(*it);
        papelera->erase(it);
        return true;
    }
    return false;
}

bool quitar_de_papelera(Boveda& b, std::string_view eid, const std::string& cuando) {
    Eliminadas ids;
    const std::size_t n = quitar_si(
        b, anotando(ids, &cuando, [&](const Json& item) { return tiene_id(entrada_de(item), eid); }));
    anotar_eliminadas(b, ids);
    return n > 0;
}

void vaciar_papelera(Boveda& b, const std::string& cuando) {
    Eliminadas ids;
    quitar_si(b, anotando(ids, &cuando, [](const Json&) { return true; }));
    anotar_eliminadas(b, ids);
}

std::size_t caducar_papelera(Boveda& b, Instante ahora) {
    Eliminadas ids;
    std::size_t r = quitar_si(b, anotando(ids, nullptr, [&](const Json& item) {
                                  const auto t = leer_local(texto_de(item, "borrado_el"), FMT_BLOQUEO);
                                  return t && *t < ahora - DIAS_PAPELERA;
                              }));
    const auto it = b.find("eliminadas");
    if (it != b.end() && it->is_array()) {
        Json quedan = Json::array();
        for (Json& l : *it) {
            const auto t = leer_local(texto_de(l, "el"), FMT_BLOQUEO);
            if (t && *t < ahora - DIAS_ELIMINADAS)
                ++r;
            else
                quedan.push_back(std::move(l));
        }
        *it = std::move(quedan);
    }
    anotar_eliminadas(b, ids);
    return r;
}

Json copia_de_papelera(const Boveda& b) {
    Json r = Json::object();
    if (const auto it = b.find("papelera"); it != b.end())
        r["p"] = *it;
    if (const auto it = b.find("eliminadas"); it != b.end())
        r["e"] = *it;
    return r;
}

void reponer_papelera(Boveda& b, Json& copia) {
    for (const auto& [miembro, clave] : {std::pair{"papelera", "p"}, std::pair{"eliminadas", "e"}}) {
        if (copia.contains(clave))
            b[miembro].swap(copia[clave]);
        else
            b.erase(miembro);
    }
}

void anotar_cambios(EntradaBoveda& e, const std::vector<std::string>& miembros, const std::string& cuando) {
    if (miembros.empty())
        return;
    const auto it = e.find(CAMBIOS);
    if (it != e.end() && !it->is_object())
        return;
    Json& cambios = it == e.end() ? (e[CAMBIOS] = Json::object()) : *it;
    for (const std::string& m : miembros)
        cambios[m] = cuando;
}

namespace {

void guardar_en(EntradaBoveda& e, const char* lista, const char* miembro, const std::string& por,
                const std::string& cuando) {
    Json* historial = lista_de(e, lista);
    if (!historial)
        return;
    historial->push_back(
        Json{{miembro, texto_de(e, miembro)}, {"cambiado_por", por}, {"cambiado_el", cuando}});
    while (historial->size() > MAX_HISTORIAL) {
        olvidar(historial->front());
        historial->erase(historial->begin());
    }
}

} // namespace

void guardar_en_historial(EntradaBoveda& e, const std::string& por, const std::string& cuando) {
    guardar_en(e, "historial", "password", por, cuando);
}

void guardar_totp_en_historial(EntradaBoveda& e, const std::string& por, const std::string& cuando) {
    guardar_en(e, "historial_totp", "totp", por, cuando);
}

} // namespace zunvela
