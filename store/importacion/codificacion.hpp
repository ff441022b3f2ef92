#pragma once
// The text encodings spreadsheets and browsers save CSV in.

#include <string>
#include <string_view>

#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

// UTF-8 or UTF-16 by their byte-order marks, valid UTF-8, else Windows-1252 (what Spanish-locale office
// programs write).
Codificacion detectar_codificacion(std::string_view bytes);
// The text as UTF-8, without a byte-order mark. Invalid UTF-8 becomes U+FFFD (the user chose the encoding).
std::string a_utf8(std::string_view bytes, Codificacion codificacion);

} // namespace zunvela::importacion
