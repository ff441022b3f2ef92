#pragma once
// Bytes written the way the tests' tables write them: as text or as hexadecimal digits.

#include <cstddef>
#include <string>
#include <string_view>

#include "crypto/secreto.hpp"

namespace zunvela::pruebas {

inline Bytes bytes_de(std::string_view s) {
    return {s.begin(), s.end()};
}

inline Bytes hex(std::string_view h) {
    Bytes b;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return b;
}

} // namespace zunvela::pruebas
