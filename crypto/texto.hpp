#pragma once
// Unicode text rules shared by the store and the screens: lengths in code points, trimming of every Unicode
// white-space character, full lower-case mapping, Spanish collation.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zunvela::texto {

// Decodes UTF-8; invalid sequences become U+FFFD.
std::u32string a_codigos(std::string_view utf8);
std::string a_utf8(std::u32string_view codigos);

std::size_t longitud(std::string_view utf8);
std::string recortar(std::string_view utf8);
std::string minusculas(std::string_view utf8);

// The key a list is sorted by for Spanish readers: ICU's Spanish collation at primary strength, so letter
// case and accents do not count ("álgebra" before "zeta", "Ñu" after "nube"). Keys compare byte by byte
// (std::string's <); equal keys leave the order to a stable sort. Computed once per row, a sort compares
// only bytes.
std::string clave_orden(std::string_view utf8);
// Sorts `textos` by clave_orden, stable.
void ordenar(std::vector<std::string>& textos);

} // namespace zunvela::texto
