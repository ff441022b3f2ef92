#include "store/filtro.hpp"

#include <algorithm>
#include <utility>

#include "crypto/texto.hpp"

namespace zunvela {

std::vector<const EntradaBoveda*> filtrar_entradas(const std::vector<const EntradaBoveda*>& visibles,
                                                   const std::optional<std::string>& categoria,
                                                   std::string_view busqueda) {
    const std::string q = texto::minusculas(texto::recortar(busqueda));
    std::vector<std::pair<std::string, const EntradaBoveda*>> filas;
    filas.reserve(visibles.size());
    std::string unido;
    for (const EntradaBoveda* e : visibles) {
        if (categoria && vista_de(*e, "categoria") != *categoria)
            continue;
        if (!q.empty()) {
            // Joined with nothing between, so a match may span two fields.
            unido = vista_de(*e, "nombre");
            unido += vista_de(*e, "usuario");
            unido += vista_de(*e, "url");
            unido += vista_de(*e, "notas");
            if (texto::minusculas(unido).find(q) == std::string::npos)
                continue;
        }
        filas.emplace_back(texto::clave_orden(vista_de(*e, "nombre")), e);
    }
    std::stable_sort(filas.begin(), filas.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const EntradaBoveda*> resultado;
    resultado.reserve(filas.size());
    for (auto& [clave, e] : filas)
        resultado.push_back(e);
    return resultado;
}

} // namespace zunvela
