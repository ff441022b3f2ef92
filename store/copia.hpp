#pragma once
// Backup archives: the data files, byte for byte, in a ZIP.

#include <filesystem>
#include <string>
#include <vector>

#include "app/carpeta_datos.hpp"
#include "store/errores.hpp"

namespace zunvela {

// The archive is not a readable backup; the message is the one to show.
struct ErrorCopia : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

// Far beyond any real data file; a hostile archive must not fill the disk or the memory.
// The disk failed after some files had been replaced: what is on disk is no longer what the store read.
struct ErrorRestauracionParcial : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

inline constexpr std::size_t MAX_MIEMBRO_COPIA = 256u << 20;
inline constexpr std::size_t MAX_TOTAL_COPIA = 512u << 20;
inline constexpr std::size_t MAX_MIEMBROS_COPIA = 64;

// "ZunVELA_backup_YYYYMMDD.zip" for the given local date text "YYYYMMDD".
std::string nombre_copia_sugerido(const std::string& fecha_compacta);

// Writes "usuarios.json", "boveda.enc" and "config.json" (each only if present) under their bare names,
// deflated. Returns the member names written. ErrorVisible when the archive cannot be written.
std::vector<std::string> crear_copia(const Rutas& rutas, const std::filesystem::path& destino);

// A member name made relative: drive letters and leading separators dropped, ".." parts removed.
std::string nombre_relativo(const std::string& miembro);

// Validates the whole archive first (readable ZIP, members "boveda.enc" and "usuarios.json", sizes sane,
// every member readable, a users file the store can read), then writes every member into the data folder
// through temporary files renamed over only once all are extracted. ErrorCopia("Ese archivo no es una copia
// válida de ZunVELA.") when invalid, ErrorVisible when the data folder cannot take the files: either way
// nothing changes. ErrorRestauracionParcial only when renaming a complete temporary file over its target
// fails after another target has been replaced.
void restaurar_copia(const Rutas& rutas, const std::filesystem::path& origen);

} // namespace zunvela
