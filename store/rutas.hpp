#pragma once

#include <filesystem>
#include <string_view>

namespace zunvela {

inline constexpr std::string_view VERSION = "1.0";

// Where everything the program keeps lives. The program's start finds the data folder once and hands
// these paths down; nothing below reaches for them on its own.
struct Rutas {
    std::filesystem::path BASE;
    std::filesystem::path DATOS;
    std::filesystem::path F_USUARIOS;
    std::filesystem::path F_BOVEDA;
    std::filesystem::path F_CONFIG;
};

// The paths of the data files inside `datos`.
Rutas rutas_en(const std::filesystem::path& base, const std::filesystem::path& datos);

} // namespace zunvela
