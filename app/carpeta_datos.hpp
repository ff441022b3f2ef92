#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zunvela {

inline constexpr std::string_view VERSION = "1.0";

// Where everything the program keeps lives; fixed once at start.
struct Rutas {
    std::filesystem::path BASE;
    std::filesystem::path DATOS;
    std::filesystem::path F_USUARIOS;
    std::filesystem::path F_BOVEDA;
    std::filesystem::path F_CONFIG;
};

// The paths of the data files inside `datos`.
Rutas rutas_en(const std::filesystem::path& base, const std::filesystem::path& datos);

// `base`/"datos" when it can be created and written, else `home`/"ZunVELA"/"datos".
// Absent when neither folder can be created.
std::optional<Rutas> resolver_datos(const std::filesystem::path& base, const std::filesystem::path& home);

// Folder of the running executable, and the user's home folder.
std::filesystem::path carpeta_ejecutable();
std::filesystem::path carpeta_personal();

// The process-wide paths; `fijar_rutas` is called once by the program entry.
void fijar_rutas(const Rutas& r);
const Rutas& rutas();

} // namespace zunvela
