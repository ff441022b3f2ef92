#pragma once

#include <string>

namespace zunvela {

// Random password with at least one character of each chosen group.
// A length below the number of chosen groups throws std::invalid_argument.
std::string generar_password(int longitud = 16, bool mayus = true, bool numeros = true, bool simbolos = true);

} // namespace zunvela
