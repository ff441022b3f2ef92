#pragma once
// Unicode text rules shared by the store and the screens: lengths in code points, trimming of every Unicode
// white-space character, full lower-case mapping.

#include <cstddef>
#include <string>
#include <string_view>

namespace zunvela::texto {

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string a_codigos(std::string_view utf8);
std::string a_utf8(std::u32string_view codigos);

std::size_t longitud(std::string_view utf8);
std::string recortar(std::string_view utf8);
std::string minusculas(std::string_view utf8);

} // namespace zunvela::texto
