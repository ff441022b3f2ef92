#pragma once
// CSV text (RFC 4180 quoting) as rows of fields, each row with the line it starts on.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zunvela::importacion {

struct FilaCsv {
    int linea = 0;
    std::vector<std::string> campos;
};

// ',' ';' or tab: the one that occurs most often outside quotes in the first line; ',' when none does.
char detectar_delimitador(std::string_view texto);

// Every non-blank row of `texto` (UTF-8). ErrorImportacion with the line for a quote left open or a
// stray quote, and for more rows, columns or fields than a password export holds. `progreso` (may be empty)
// is told the bytes read so far now and then.
std::vector<FilaCsv> leer_csv(std::string_view texto, char delimitador,
                              const std::function<void(std::size_t)>& progreso = {});

// One line of CSV: every field quoted, quotes doubled, ended by "\r\n".
void escribir_fila_csv(std::string& salida, const std::vector<std::string_view>& campos,
                       char delimitador = ',');

} // namespace zunvela::importacion
