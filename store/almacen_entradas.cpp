#include "store/almacen.hpp"

#include <algorithm>
#include <memory>

namespace zunvela {

namespace {

std::string id_nueva() {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes_aleatorios(8)) {
        id.push_back(HEX[b >> 4]);
        id.push_back(HEX[b & 0x0f]);
    }
    return id;
}

bool tiene_id(const EntradaBoveda& e, const std::string& eid) {
    const auto it = e.find("id");
    return it != e.end() && it->is_string() && it->get_ref<const std::string&>() == eid;
}

bool contiene(const Json& lista, std::string_view nombre) {
    return std::any_of(lista.begin(), lista.end(), [&](const Json& v) {
        return v.is_string() && v.get_ref<const std::string&>() == nombre;
    });
}

bool visible_para(const EntradaBoveda& e, const std::string& usuario) {
    if (texto_de(e, "propietario") == usuario)
        return true;
    const auto acceso = e.find("acceso");
    if (acceso == e.end())
        return true;
    // An access list that is not a list is read as naming nobody: a damaged limit never widens who sees it.
    if (!acceso->is_array())
        return false;
    return contiene(*acceso, "*") || contiene(*acceso, usuario);
}

} // namespace

std::vector<const EntradaBoveda*> Almacen::entradas_visibles() const {
    const Boveda& b = boveda();
    const bool admin = es_admin();
    std::vector<const EntradaBoveda*> visibles;
    const Json& entradas = b["entradas"];
    visibles.reserve(entradas.size());
    for (const EntradaBoveda& e : entradas)
        if (admin || visible_para(e, *usuario_activo_))
            visibles.push_back(&e);
    return visibles;
}

std::string Almacen::nueva_entrada(const EntradaBoveda& d) {
    if (!d.is_object())
        throw std::invalid_argument("entrada no es un objeto");
    _exigir_desbloqueado();
    EntradaBoveda e = d;
    const std::string id = id_nueva();
    e["id"] = id;
    e["propietario"] = *usuario_activo_;
    e["creado"] = hoy();
    e["modificado"] = hoy();
    _cambiar_boveda([&](Boveda& b) {
        b["entradas"].push_back(e);
        return Deshacer{[](Boveda& v, Json&) {
                            auto& lista = v["entradas"].get_ref<Json::array_t&>();
                            olvidar(lista.back());
                            lista.pop_back();
                        },
                        {}};
    });
    olvidar(e);
    return id;
}

void Almacen::importar_entradas(const std::vector<EntradaBoveda>& nuevas) {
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
        e["id"] = id_nueva();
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
    _cambiar_boveda([&](Boveda& b) {
        auto& entradas = b["entradas"].get_ref<Json::array_t&>();
        // Room first, so that the moves cannot fail halfway.
        entradas.reserve(entradas.size() + lote.size());
        for (EntradaBoveda& e : lote)
            entradas.push_back(std::move(e));
        const std::size_t n = lote.size();
        return Deshacer{[n](Boveda& v, Json&) {
                            auto& lista = v["entradas"].get_ref<Json::array_t&>();
                            for (std::size_t k = 0; k < n; ++k) {
                                olvidar(lista.back());
                                lista.pop_back();
                            }
                        },
                        {}};
    });
    olvidar(lote);
}

bool Almacen::editar_entrada(const std::string& eid, const EntradaBoveda& d) {
    if (!d.is_object())
        throw std::invalid_argument("entrada no es un objeto");
    bool hallada = false;
    _cambiar_boveda([&](Boveda& b) -> Deshacer {
        auto& entradas = b["entradas"].get_ref<Json::array_t&>();
        const auto it = std::find_if(entradas.begin(), entradas.end(),
                                     [&](const EntradaBoveda& e) { return tiene_id(e, eid); });
        hallada = it != entradas.end();
        if (!hallada)
            return {};
        // Built aside and swapped in, so that a failure halfway leaves the entry as it was.
        EntradaBoveda e = *it;
        // The date follows the password only.
        const auto nueva = d.find("password");
        if (nueva != d.end() && nueva->is_string() && !nueva->get_ref<const std::string&>().empty()) {
            const auto actual = e.find("password");
            if (actual == e.end() || *actual != *nueva)
                e["modificado"] = hoy();
        }
        for (const auto& [clave, valor] : d.items())
            e[clave] = valor;
        it->swap(e);
        const auto i = static_cast<std::size_t>(it - entradas.begin());
        return {[i](Boveda& v, Json& retirada) { v["entradas"][i].swap(retirada); }, std::move(e)};
    });
    return hallada;
}

void Almacen::borrar_entrada(const std::string& eid) {
    _cambiar_boveda([&](Boveda& b) -> Deshacer {
        auto& entradas = b["entradas"].get_ref<Json::array_t&>();
        // Every entry with that id goes, the rest keep their order; where each was is kept for the undo.
        auto posiciones = std::make_shared<std::vector<std::size_t>>();
        Json quitadas = Json::array();
        std::size_t quedan = 0;
        for (std::size_t i = 0; i < entradas.size(); ++i) {
            if (tiene_id(entradas[i], eid)) {
                posiciones->push_back(i);
                quitadas.push_back(std::move(entradas[i]));
            } else {
                if (quedan != i)
                    entradas[quedan] = std::move(entradas[i]);
                ++quedan;
            }
        }
        entradas.erase(entradas.begin() + static_cast<std::ptrdiff_t>(quedan), entradas.end());
        // Put back in the order they were taken, each at its old place; the capacity is still there.
        return {[posiciones](Boveda& v, Json& retirada) {
                    auto& lista = v["entradas"].get_ref<Json::array_t&>();
                    for (std::size_t k = 0; k < posiciones->size(); ++k)
                        lista.insert(lista.begin() + static_cast<std::ptrdiff_t>((*posiciones)[k]),
                                     std::move(retirada[k]));
                },
                std::move(quitadas)};
    });
}

} // namespace zunvela
