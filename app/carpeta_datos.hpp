#pragma once

#include <filesystem>
#include <optional>

#include "store/rutas.hpp"

namespace zunvela {

// `base`/"datos" when it can be created and written, else `home`/"ZunVELA"/"datos".
// Absent when neither folder can be created.
std::optional<Rutas> resolver_datos(const std::filesystem::path& base, const std::filesystem::path& home);

// Folder of the running executable, and the user's home folder.
std::filesystem::path carpeta_ejecutable();
std::filesystem::path carpeta_personal();

} // namespace zunvela
