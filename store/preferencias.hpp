#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

#include "store/cerrojo.hpp"
#include "store/rutas.hpp"

namespace zunvela {

// The shared timings in "config.json"; unknown members are kept and written back.
using Preferencias = nlohmann::ordered_json;

inline constexpr int AUTOLOCK_MIN_DEF = 5;
inline constexpr int PORTAPAPELES_SEG_DEF = 20;

// Defaults laid under the file's members; a missing or unreadable file gives the defaults silently.
Preferencias cargar_config(const std::filesystem::path& f_config);
// Creates the data folder if needed and, under the folder's lock, lays the members of `cfg` over the file as
// it is then and rewrites it atomically; members only the file has (saved by another program) stay.
// ErrorArchivo on failure, ErrorAlmacen when another program keeps the folder locked.
void guardar_config(const Preferencias& cfg, const Rutas& r);
// The same with only the members that changed, so that what another program saved meanwhile stays; returns
// the preferences as written. `al_esperar` runs while another program keeps the folder.
Preferencias cambiar_config(const Preferencias& cambios, const Rutas& r, const AlEsperar& al_esperar = {});

// The values readers use: the default when the member is absent, not a whole number, or out of range.
int autolock_min(const Preferencias& cfg);
int portapapeles_seg(const Preferencias& cfg);

} // namespace zunvela
