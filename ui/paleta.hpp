#pragma once
// The program's colours by name, as plain text constants.

#include <string_view>

#include "crypto/fortaleza.hpp"

namespace zunvela {

inline constexpr std::string_view C_NOCHE = "#0B1420";
inline constexpr std::string_view C_PANEL = "#101B29";
inline constexpr std::string_view C_CARBON = "#16283C";
inline constexpr std::string_view C_CARBON2 = "#1B3049";
inline constexpr std::string_view C_ACERO = "#8DA3B5";
inline constexpr std::string_view C_PLATA = "#C9D5DE";
inline constexpr std::string_view C_BLANCO = "#F2F6F9";
inline constexpr std::string_view C_ACCENT = "#56A6C2";
inline constexpr std::string_view C_ACCENTH = "#7FC4DD";
inline constexpr std::string_view C_DEEP = "#2D6A7E";
inline constexpr std::string_view C_OK = "#3FA97C";
inline constexpr std::string_view C_WARN = "#D9A441";
inline constexpr std::string_view C_ROJO = "#C96B5E";

// The colour a strength level is shown in.
constexpr std::string_view color_fortaleza(NivelFortaleza n) {
    switch (n) {
    case NivelFortaleza::media:
        return C_WARN;
    case NivelFortaleza::fuerte:
        return C_OK;
    case NivelFortaleza::vacia:
    case NivelFortaleza::debil:
        break;
    }
    return C_ROJO;
}

} // namespace zunvela
