#pragma once

#include <filesystem>
#include <optional>

#include "store/rutas.hpp"

namespace zunvela {

// `base`/"datos" when it can be created and written, else `home`/"ZunVELA"/"datos".
// Absent when neither folder can be created. When `base` is `instalada`, the system folder a package put the
// program in, only the home folder is used: an installed program never writes beside itself.
std::optional<Rutas> resolver_datos(const std::filesystem::path& base, const std::filesystem::path& home,
                                    const std::filesystem::path& instalada = {});

// Folder of the running executable, and the user's home folder.
std::filesystem::path carpeta_ejecutable();
std::filesystem::path carpeta_personal();

} // namespace zunvela
