#pragma once
// A file to import, read whole: refused when it cannot be an export, else its rows, with what was guessed
// about it (format, encoding, delimiter, columns) so that the user can change the guess and read again.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

inline constexpr std::size_t MAX_IMPORTACION = 64u << 20;

// What the user chose instead of the guess; absent members are guessed.
struct Eleccion {
    std::optional<Formato> formato;
    std::optional<Codificacion> codificacion;
    std::optional<char> delimitador;
    // Only for csv_generico.
    std::optional<Mapeo> mapeo;
};

struct Lectura {
    Formato formato = Formato::csv_generico;
    Codificacion codificacion = Codificacion::utf8;
    char delimitador = ',';
    // CSV only: the header row and the columns each field comes from.
    std::vector<std::string> cabecera;
    Mapeo mapeo{};
    std::vector<Fila> filas;
    // "línea", or "elemento" for JSON, whose items are counted instead.
    std::string unidad = "línea";
};

// The file's bytes; ErrorImportacion for a file over MAX_IMPORTACION or one that cannot be read.
std::string leer_origen(const std::filesystem::path& ruta);

// Reads the bytes of an export. ErrorImportacion (Spanish, with the line) for binary files, KeePass
// database files, encrypted exports, and text that is not CSV, JSON or XML of a known kind. `progreso`
// (may be empty) hears the share done, 0 to 1, now and then.
Lectura leer_importacion(std::string_view bytes, const Eleccion& eleccion = {},
                         const std::function<void(double)>& progreso = {});

} // namespace zunvela::importacion
