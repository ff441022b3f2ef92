#pragma once
// The copies a sync engine (Syncthing, Nextcloud, ownCloud, Dropbox, OneDrive) leaves beside a data file
// when two computers changed it before they agreed. Each engine names the copy after the file; the names are
// matched strictly, so that a file a user put there is not taken for one.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/rutas.hpp"

namespace zunvela {

enum class Motor { syncthing, nextcloud, owncloud, dropbox, onedrive };

struct CopiaEnConflicto {
    std::filesystem::path ruta;
    // The live file it is a copy of, in the same folder.
    std::filesystem::path original;
    Motor motor;
};

// Which engine's conflict copy of the file named `original` (a bare name: "boveda.enc") the name
// `candidato` is; absent when it is none. A copy of a copy counts as a copy of the original.
// OneDrive's "NAME-COMPUTER.EXT" is bounded by the rules of a computer name: 1 to 15 letters, digits and
// hyphens, starting and ending with a letter or digit, not digits only, then "-N" (1 to 3 digits) at most.
std::optional<Motor> motor_de_copia(std::string_view candidato, std::string_view original);

// The conflict copies of the users file, the vault and the activity files, in name order. A folder that
// cannot be listed gives none.
std::vector<CopiaEnConflicto> buscar_conflictos(const Rutas& rutas);
// Those of the activity files in `carpeta` alone.
std::vector<CopiaEnConflicto> conflictos_de_actividad(const std::filesystem::path& carpeta);

} // namespace zunvela
