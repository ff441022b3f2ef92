#include "store/almacen.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "store/papelera.hpp"

namespace zunvela {

namespace {

// An entry whose id is missing or not a string matches nothing. The type is tested first because
// get_ref throws on a mismatch.
bool tiene_id(const EntradaBoveda& e, const std::string& eid) {
    const auto it = e.find("id");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == eid;
}

bool contiene(const Json& lista, std::string_view nombre) {
    return std::any_of(lista.begin(), lista.end(), [&](const Json& v) {
        return v.is_string() && v.get_ref<const std::string&>() == nombre;
    });
}

// The owner is admitted before the list is looked at, so an empty list still leaves the entry to
// its owner. No "acceso" at all means everybody, as does "*" within the list.
bool visible_para(const EntradaBoveda& e, const std::string& usuario) {
    if (vista_de(e, "propietario") == usuario)
        return true;
    const auto acceso = e.find("acceso");
    if (acceso == e.end())
        return true;
    // An access list that is not a list is read as naming nobody: a damaged limit never widens who sees it.
    if (!acceso->is_array())
        return false;
    return contiene(*acceso, "*") || contiene(*acceso, usuario);
}

// No access list is the same as one naming everybody.
bool cambia_acceso(const EntradaBoveda& e, const EntradaBoveda& d) {
    const auto nuevo = d.find("acceso");
    if (nuevo == d.end())
        return false;
    const auto actual = e.find("acceso");
    return actual == e.end() ? *nuevo != Json::array({"*"}) : *nuevo != *actual;
}

} // namespace

// The pointers lead to elements of the vault's own array: adding or removing entries can move
// those elements, so a result must not be kept across a change.
std::vector<const EntradaBoveda*> Almacen::_visibles_para(const std::string& nombre, bool admin) const {
    const Boveda& b = boveda();
    std::vector<const EntradaBoveda*> visibles;
    const Json& entradas = b["entradas"];
    visibles.reserve(entradas.size());
    for (const EntradaBoveda& e : entradas)
        if (admin || visible_para(e, nombre))
            visibles.push_back(&e);
    return visibles;
}

std::vector<const EntradaBoveda*> Almacen::entradas_visibles() const {
    _exigir_desbloqueado();
    return _visibles_para(*usuario_activo_, es_admin());
}

// The role that counts for the filter is that of the user asked about: for another administrator
// the answer is every entry.
std::vector<const EntradaBoveda*> Almacen::entradas_visibles_para(const std::string& nombre) const {
    _exigir_admin("Solo un administrador puede ver lo que ven los demás.");
    return _visibles_para(nombre, es_admin(nombre));
}

std::string Almacen::nueva_entrada(const EntradaBoveda& d) {
    if (!d.is_object())
        throw std::invalid_argument("entrada no es un objeto");
    _exigir_desbloqueado();
    EntradaBoveda e = d;
    const std::string id = id_aleatorio();
    e["id"] = id;
    e["propietario"] = *usuario_activo_;
    e["creado"] = hoy();
    e["modificado"] = hoy();
    _cambiar_boveda(
        [&](Boveda& b) {
            b["entradas"].push_back(e);
            return Deshacer{[](Boveda& v, Json&) {
                                auto& lista = v["entradas"].get_ref<Json::array_t&>();
                                olvidar(lista.back());
                                lista.pop_back();
                            },
                            {}};
        },
        [&] {
            return std::vector<Evento>{{.tipo = std::string(tipo_evento::ENTRADA_CREADA),
                                        .entrada = id,
                                        .nombre = texto_de(e, "nombre")}};
        });
    olvidar(e);
    return id;
}

void Almacen::importar_entradas(const std::vector<EntradaBoveda>& nuevas,
                                const std::vector<std::pair<std::string, std::string>>& contrasenas) {
    _exigir_desbloqueado();
    const std::string hoy_ = hoy();
    const bool admin = es_admin();
    Json lote = Json::array();
    for (const EntradaBoveda& d : nuevas) {
        if (!d.is_object())
            throw std::invalid_argument("entrada no es un objeto");
        EntradaBoveda e = Json::object();
        for (const char* m : {"nombre", "usuario", "password", "url", "categoria", "notas", "acceso"})
            if (const auto it = d.find(m); it != d.end())
                e[m] = *it;
        if (!admin)
            e["acceso"] = Json::array({*usuario_activo_});
        e["id"] = id_aleatorio();
        e["propietario"] = *usuario_activo_;
        const std::string modificado = texto_de(d, "modificado");
        const std::string creado = texto_de(d, "creado");
        e["creado"] = !creado.empty() ? creado : !modificado.empty() ? modificado : hoy_;
        e["modificado"] = !modificado.empty() ? modificado : hoy_;
        // Whatever else the source had (one-time codes, custom fields) stays with the entry.
        for (const auto& [clave, valor] : d.items())
            if (!e.contains(clave))
                e[clave] = valor;
        lote.push_back(std::move(e));
    }
    std::size_t renovadas_n = 0;
    _cambiar_boveda(
        [&](Boveda& b) {
            // An administrator no longer one by now imports as an ordinary user does.
            if (admin && !es_admin())
                for (EntradaBoveda& e : lote)
                    e["acceso"] = Json::array({*usuario_activo_});
            renovadas_n = 0;
            auto& entradas = b["entradas"].get_ref<Json::array_t&>();
            // The renewed entries are built aside; the old ones are swapped out whole and kept for the undo.
            Json previas = Json::array();
            auto posiciones = std::make_shared<std::vector<std::size_t>>();
            std::vector<EntradaBoveda> renovadas;
            // Found by an index: a fresher export may renew thousands of entries.
            std::unordered_map<std::string, std::size_t> por_id;
            if (!contrasenas.empty())
                for (std::size_t i = 0; i < entradas.size(); ++i)
                    por_id.emplace(texto_de(entradas[i], "id"), i);
            for (const auto& [eid, password] : contrasenas) {
                const auto donde = por_id.find(eid);
                if (donde == por_id.end() || password.empty())
                    continue;
                const auto it = entradas.begin() + static_cast<std::ptrdiff_t>(donde->second);
                if (!visible_para(*it, *usuario_activo_))
                    _exigir_rol_admin();
                EntradaBoveda e = *it;
                if (!texto_de(e, "password").empty())
                    guardar_en_historial(e, *usuario_activo_, ahora());
                e["password"] = password;
                e["modificado"] = hoy_;
                anotar_cambios(e, {"password"}, texto_local(opciones_.reloj(), FMT_BLOQUEO));
                posiciones->push_back(static_cast<std::size_t>(it - entradas.begin()));
                renovadas.push_back(std::move(e));
                ++renovadas_n;
            }
            // Room first, so that the moves cannot fail halfway.
            entradas.reserve(entradas.size() + lote.size());
            previas.get_ref<Json::array_t&>().reserve(renovadas.size());
            for (std::size_t k = 0; k < renovadas.size(); ++k) {
                previas.push_back(Json());
                entradas[(*posiciones)[k]].swap(renovadas[k]);
                previas.back().swap(renovadas[k]);
            }
            for (EntradaBoveda& e : lote)
                entradas.push_back(std::move(e));
            const std::size_t n = lote.size();
            return Deshacer{[n, posiciones](Boveda& v, Json& retirada) {
                                auto& lista = v["entradas"].get_ref<Json::array_t&>();
                                for (std::size_t k = 0; k < n; ++k) {
                                    olvidar(lista.back());
                                    lista.pop_back();
                                }
                                // Backwards, so that an entry renewed twice ends as it began.
                                for (std::size_t k = posiciones->size(); k-- > 0;)
                                    lista[(*posiciones)[k]].swap(retirada[k]);
                            },
                            std::move(previas)};
        },
        [&] {
            // One event for the whole import: an event per renewed entry would be a write per row.
            std::string detalle = std::to_string(lote.size()) + " entradas";
            if (renovadas_n > 0)
                detalle += " · " + std::to_string(renovadas_n) + " contraseñas nuevas";
            std::vector<Evento> hechos{{.tipo = std::string(tipo_evento::IMPORTACION), .detalle = detalle}};
            return hechos;
        });
    olvidar(lote);
}

// Without an earlier copy to compare with, no conflict is looked for and the submitted values win.
bool Almacen::editar_entrada(const std::string& eid, const EntradaBoveda& d) {
    return _editar_entrada(eid, d, nullptr).hallada;
}

// Here antes is the entry as the editor opened it. If en_conflicto comes back with names in it,
// nothing was changed, not even the fields that did not clash.
Almacen::Edicion Almacen::editar_entrada_desde(const std::string& eid, const EntradaBoveda& d,
                                               const EntradaBoveda& antes) {
    if (!antes.is_object())
        throw std::invalid_argument("entrada no es un objeto");
    return _editar_entrada(eid, d, &antes);
}

Almacen::Edicion Almacen::_editar_entrada(const std::string& eid, const EntradaBoveda& d,
                                          const EntradaBoveda* antes) {
    if (!d.is_object())
        throw std::invalid_argument("entrada no es un objeto");
    Edicion r;
    std::string nombre, campos;
    _cambiar_boveda(
        [&](Boveda& b) -> Deshacer {
            campos.clear();
            auto& entradas = b["entradas"].get_ref<Json::array_t&>();
            const auto it = std::find_if(entradas.begin(), entradas.end(),
                                         [&](const EntradaBoveda& e) { return tiene_id(e, eid); });
            r.hallada = it != entradas.end();
            if (!r.hallada)
                return {};
            // Out of an ordinary user's sight, or who may see it: what only an administrator changes.
            if (!visible_para(*it, *usuario_activo_) || cambia_acceso(*it, d))
                _exigir_rol_admin();
            // Compared on the contents just read under the lock, so nobody can slip in between.
            if (antes) {
                for (const auto& [clave, valor] : d.items()) {
                    const auto en_disco = it->find(clave);
                    const auto al_abrir = antes->find(clave);
                    const bool igual = en_disco == it->end()
                                           ? al_abrir == antes->end()
                                           : al_abrir != antes->end() && *en_disco == *al_abrir;
                    if (!igual && (en_disco == it->end() || *en_disco != valor))
                        r.en_conflicto.push_back(clave);
                }
                if (!r.en_conflicto.empty())
                    return {{}, {}, true};
            }
            // Built aside and swapped in, so that a failure halfway leaves the entry as it was.
            EntradaBoveda e = *it;
            // The date follows the password only.
            const auto nueva = d.find("password");
            if (nueva != d.end() && nueva->is_string() && !nueva->get_ref<const std::string&>().empty()) {
                const auto actual = e.find("password");
                if (actual == e.end() || *actual != *nueva)
                    e["modificado"] = hoy();
                if (actual != e.end() && *actual != *nueva && !texto_de(e, "password").empty())
                    guardar_en_historial(e, *usuario_activo_, ahora());
            }
            // The one-time code's secret is kept the same way when it is replaced or taken away.
            if (const auto totp = d.find("totp"); totp != d.end()) {
                const auto actual = e.find("totp");
                if (actual != e.end() && actual->is_string() &&
                    !actual->get_ref<const std::string&>().empty() && *actual != *totp)
                    guardar_totp_en_historial(e, *usuario_activo_, ahora());
            }
            // The history and the times of change are the store's own: an editor handing back an older copy
            // must not undo them.
            std::vector<std::string> cambiados;
            for (const auto& [clave, valor] : d.items()) {
                if (clave == "historial" || clave == "historial_totp" || clave == CAMBIOS)
                    continue;
                if (const auto previo = e.find(clave); previo == e.end() || *previo != valor) {
                    campos += (campos.empty() ? "" : ", ") + clave;
                    cambiados.push_back(clave);
                }
                e[clave] = valor;
            }
            anotar_cambios(e, cambiados, texto_local(opciones_.reloj(), FMT_BLOQUEO));
            nombre = texto_de(e, "nombre");
            it->swap(e);
            const auto i = static_cast<std::size_t>(it - entradas.begin());
            return {[i](Boveda& v, Json& retirada) { v["entradas"][i].swap(retirada); }, std::move(e)};
        },
        [&] {
            std::vector<Evento> hechos;
            if (r.hallada && r.en_conflicto.empty() && !campos.empty())
                hechos.push_back({.tipo = std::string(tipo_evento::ENTRADA_EDITADA),
                                  .entrada = eid,
                                  .nombre = nombre,
                                  .detalle = campos});
            return hechos;
        });
    return r;
}

void Almacen::borrar_entrada(const std::string& eid) {
    _exigir_desbloqueado();
    const std::string cuando = texto_local(opciones_.reloj(), FMT_BLOQUEO);
    std::string nombre;
    bool movida = false;
    _cambiar_boveda(
        [&](Boveda& b) -> Deshacer {
            nombre = _nombre_de(b["entradas"], eid);
            auto posiciones = std::make_shared<std::vector<std::size_t>>();
            const Json& lista = b["entradas"];
            for (std::size_t i = 0; i < lista.size(); ++i)
                if (tiene_id(lista[i], eid))
                    posiciones->push_back(i);
            for (const EntradaBoveda& e : lista)
                if (tiene_id(e, eid) && !visible_para(e, *usuario_activo_))
                    _exigir_rol_admin();
            Json copia = copia_de_papelera(b);
            movida = a_papelera(b, eid, *usuario_activo_, cuando);
            if (!movida)
                return {};
            // The entries go back to their places from the trash's last items, then the trash as it was.
            return {[posiciones](Boveda& v, Json& retirada) {
                        auto& p = v["papelera"].get_ref<Json::array_t&>();
                        auto& l = v["entradas"].get_ref<Json::array_t&>();
                        const std::size_t k = posiciones->size();
                        for (std::size_t j = 0; j < k; ++j)
                            l.insert(l.begin() + static_cast<std::ptrdiff_t>((*posiciones)[j]),
                                     std::move(p[p.size() - k + j]["entrada"]));
                        reponer_papelera(v, retirada);
                    },
                    std::move(copia)};
        },
        [&] {
            std::vector<Evento> hechos;
            if (movida)
                hechos.push_back(
                    {.tipo = std::string(tipo_evento::ENTRADA_A_PAPELERA), .entrada = eid, .nombre = nombre});
            return hechos;
        });
}

std::vector<const Json*> Almacen::papelera_visible() const {
    const Boveda& b = boveda();
    const bool admin = es_admin();
    std::vector<const Json*> r;
    for (const Json& item : papelera_de(b)) {
        // A damaged item ends up at end(), so the tests that follow never look inside it and it is
        // left out.
        const auto e = item.is_object() ? item.find("entrada") : item.end();
        if (e != item.end() && e->is_object() && (admin || visible_para(*e, *usuario_activo_)))
            r.push_back(&item);
    }
    return r;
}

bool Almacen::restaurar_entrada(const std::string& eid) {
    bool restaurada = false;
    _cambiar_boveda(
        [&](Boveda& b) -> Deshacer {
            const Json& papelera = papelera_de(b);
            const bool la_ve = std::any_of(papelera.begin(), papelera.end(), [&](const Json& item) {
                const auto e = item.is_object() ? item.find("entrada") : item.end();
                return e != item.end() && e->is_object() && tiene_id(*e, eid) &&
                       (es_admin() || visible_para(*e, *usuario_activo_));
            });
            const std::size_t antes = b["entradas"].size();
            Json copia = copia_de_papelera(b);
            restaurada = la_ve && sacar_de_papelera(b, eid, texto_local(opciones_.reloj(), FMT_BLOQUEO));
            if (!restaurada)
                return {};
            return {[antes](Boveda& v, Json& retirada) {
                        auto& l = v["entradas"].get_ref<Json::array_t&>();
                        if (l.size() > antes) {
                            olvidar(l.back());
                            l.pop_back();
                        }
                        reponer_papelera(v, retirada);
                    },
                    std::move(copia)};
        },
        [&] {
            std::vector<Evento> hechos;
            if (restaurada)
                hechos.push_back({.tipo = std::string(tipo_evento::ENTRADA_RESTAURADA),
                                  .entrada = eid,
                                  .nombre = _nombre_de(boveda()["entradas"], eid)});
            return hechos;
        });
    return restaurada;
}

void Almacen::eliminar_definitivamente(const std::string& eid) {
    std::vector<Evento> eventos;
    _cambiar_boveda(
        [&](Boveda& b) -> Deshacer {
            _exigir_rol_admin();
            eventos = _eliminadas(b, eid);
            Json copia = copia_de_papelera(b);
            quitar_de_papelera(b, eid, texto_local(opciones_.reloj(), FMT_BLOQUEO));
            return {reponer_papelera, std::move(copia)};
        },
        [&] { return std::move(eventos); });
}

void Almacen::vaciar_papelera() {
    std::vector<Evento> eventos;
    _cambiar_boveda(
        [&](Boveda& b) -> Deshacer {
            _exigir_rol_admin();
            eventos = _eliminadas(b, {});
            Json copia = copia_de_papelera(b);
            zunvela::vaciar_papelera(b, texto_local(opciones_.reloj(), FMT_BLOQUEO));
            return {reponer_papelera, std::move(copia)};
        },
        [&] { return std::move(eventos); });
}

std::vector<Evento> Almacen::_eliminadas(const Boveda& b, std::string_view eid) const {
    std::vector<Evento> r;
    for (const Json& item : papelera_de(b)) {
        const auto e = item.is_object() ? item.find("entrada") : item.end();
        if (e == item.end() || !e->is_object() || (!eid.empty() && !tiene_id(*e, std::string(eid))))
            continue;
        r.push_back({.tipo = std::string(tipo_evento::ENTRADA_ELIMINADA),
                     .entrada = texto_de(*e, "id"),
                     // Gone by the time the event is written: a restricted one is left unnamed here.
                     .nombre = lectores_de(*e, usuarios_) ? std::string() : texto_de(*e, "nombre")});
    }
    return r;
}

std::string Almacen::_nombre_de(const Json& entradas, const std::string& eid) {
    for (const EntradaBoveda& e : entradas)
        if (tiene_id(e, eid))
            return texto_de(e, "nombre");
    return {};
}

} // namespace zunvela
