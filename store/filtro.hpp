#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

// The rows of the main list: entries of the category (when one is chosen) whose joined name, user, address
// and notes contain the search text in any letter case, sorted by name in Spanish collation, stable. The
// password is never searched.
std::vector<const EntradaBoveda*> filtrar_entradas(const std::vector<const EntradaBoveda*>& visibles,
                                                   const std::optional<std::string>& categoria,
                                                   std::string_view busqueda);

} // namespace zunvela
