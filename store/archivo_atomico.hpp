#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "store/errores.hpp"

namespace zunvela {

// A data file could not be read or written; the message is Spanish and fit to show.
struct ErrorArchivo : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

// Writes `contenido` to `ruta` + ".tmp", flushes it to disk, renames it over `ruta` and flushes the folder.
// On failure the previous file is untouched, the temporary file removed, and ErrorArchivo thrown.
void escribir_atomico(const std::filesystem::path& ruta, std::string_view contenido);

// The system's reason for an errno value, in Spanish for the failures a user can do something about.
std::string motivo_sistema(int e);

// Whole file as bytes; ErrorArchivo when it exists but cannot be read, or is larger than `maximo`.
std::string leer_archivo(const std::filesystem::path& ruta, std::size_t maximo = 64u << 20);

// Creates a folder with its parents; an existing folder is fine. ErrorArchivo otherwise.
void crear_carpeta(const std::filesystem::path& ruta);

} // namespace zunvela
