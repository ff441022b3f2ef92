#pragma once
// What every import reader gives: the rows of the source in one shape, before they become entries.

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/errores.hpp"

namespace zunvela::importacion {

// The source cannot be imported; the message is Spanish, names the line when there is one, and nothing
// has been written.
struct ErrorImportacion : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

enum class Formato {
    chrome,
    firefox,
    safari,
    bitwarden_csv,
    bitwarden_json,
    keepassxc_csv,
    keepass_xml,
    zunvela_csv,
    csv_generico,
};

// UTF-16 is what Excel's "Unicode text" writes, always with its byte-order mark.
enum class Codificacion { utf8, utf8_bom, windows1252, utf16le, utf16be };

// No password export holds more; past it a source is refused before it fills the memory.
inline constexpr std::size_t MAX_FILAS = 100000;
inline void exigir_filas(std::size_t n) {
    if (n > MAX_FILAS)
        throw ErrorImportacion("El archivo tiene más de " + std::to_string(MAX_FILAS) +
                               " entradas: no parece una exportación de contraseñas");
}

// The members of an entry that a source column can fill.
enum class Campo { nombre, usuario, password, url, notas, categoria, totp, creado, modificado };
inline constexpr std::size_t N_CAMPOS = 9;
// For each field, the column that fills it (absent: none).
using Mapeo = std::array<std::optional<std::size_t>, N_CAMPOS>;

// One record of the source as read, texts in UTF-8. `linea` is where it starts (for JSON, its position
// among the items).
struct Fila {
    int linea = 0;
    std::string nombre, usuario, password, url, notas, grupo, totp;
    // "%Y-%m-%d", or empty when the source carries no date.
    std::string creado, modificado;
    // Custom fields and columns nobody maps, in source order.
    std::vector<std::pair<std::string, std::string>> campos;
    // Set by readers for records that are not logins (cards, identities): never imported.
    std::string rechazo;
};

} // namespace zunvela::importacion
