#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "app/carpeta_datos.hpp"

namespace zunvela {

// The shared timings in "config.json"; unknown members are kept and written back.
using Preferencias = nlohmann::ordered_json;

inline constexpr int AUTOLOCK_MIN_DEF = 5;
inline constexpr int PORTAPAPELES_SEG_DEF = 20;

// Defaults laid under the file's members; a missing or unreadable file gives the defaults silently.
Preferencias cargar_config(const std::filesystem::path& f_config = rutas().F_CONFIG);
// Creates the data folder if needed and rewrites the file atomically; ErrorArchivo on failure.
void guardar_config(const Preferencias& cfg, const Rutas& r = rutas());

// The values readers use: the default when the member is absent, not a whole number, or out of range.
int autolock_min(const Preferencias& cfg);
int portapapeles_seg(const Preferencias& cfg);

} // namespace zunvela
