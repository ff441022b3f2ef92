#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

// The main list's search, built once per change of the vault: each visible entry's joined name, user, address
// and notes lower-cased once, in the list's order (name in Spanish collation, stable), beside the cells
// the list shows. A keystroke then only scans one text; the rows are what filtrar_entradas gives, in its
// order.
class IndiceBusqueda {
public:
    enum Columna : std::uint8_t { NOMBRE, USUARIO, CATEGORIA, MODIFICADO, ID, COLUMNAS };

    IndiceBusqueda() = default;
    // `ordenar` false keeps the entries in the order given (already sorted).
    explicit IndiceBusqueda(const std::vector<const EntradaBoveda*>& visibles, bool ordenar = true);

    std::size_t size() const { return inicio_texto_.empty() ? 0 : inicio_texto_.size() - 1; }
    // Rows of the category (when one is given) whose joined text contains the search in any letter case.
    std::vector<std::uint32_t> filtrar(const std::optional<std::string>& categoria,
                                       std::string_view busqueda) const;
    std::string_view celda(std::uint32_t fila, Columna c) const;

private:
    std::string textos_;                      // the joined lower-cased texts, back to back
    std::vector<std::uint32_t> inicio_texto_; // where each row's text starts, and the end
    std::string celdas_;                      // COLUMNAS cells a row, back to back
    std::vector<std::uint32_t> inicio_celda_;
};

} // namespace zunvela
