#pragma once
// This computer's name as the data folder's files carry it, and whether the folder is kept in step by a
// sync engine (Syncthing, Dropbox, Nextcloud, OneDrive…) rather than served by a file server.

#include <filesystem>
#include <string>
#include <string_view>

namespace zunvela {

// Put by hand in the data folder, it says the folder is synced where no engine leaves a mark (OneDrive).
inline constexpr std::string_view MARCA_SINCRONIZADA = ".zunvela-sincronizada";
// "1" or "0" forces the answer of carpeta_sincronizada on this computer.
inline constexpr const char* VARIABLE_SINCRONIZADA = "ZUNVELA_CARPETA_SINCRONIZADA";

// `nombre` fit for a file name on every system: lower case letters, digits, '-' and '_', at most 40
// characters; "equipo" when nothing is left.
std::string nombre_para_archivo(std::string_view nombre);
// This computer's host name, fit for a file name. `elegido` (a test's other computer) wins when given.
std::string nombre_equipo(std::string_view elegido = {});

// Whether `carpeta` or a folder above it is synced: the variable when set, else MARCA_SINCRONIZADA in
// `carpeta`, else an engine's mark in it or above (.stfolder, .dropbox, .dropbox.cache, .sync_*.db,
// ._sync_*.db, .owncloudsync.log). Looked up once per folder and program.
bool carpeta_sincronizada(const std::filesystem::path& carpeta);

} // namespace zunvela
