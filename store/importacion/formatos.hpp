#pragma once
// The CSV exports of browsers and password managers, told apart by their header row, and how their columns
// become rows.

#include <string>
#include <string_view>
#include <vector>

#include "store/importacion/csv.hpp"
#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

// The name shown in the preview ("Chrome / Edge / Brave / Opera (CSV)").
std::string nombre_formato(Formato f);

// The format whose header this is; csv_generico when none fits.
Formato detectar_formato_csv(const std::vector<std::string>& cabecera);
// The columns of `formato` in this header; for csv_generico a guess from the column names (Spanish and
// English), which the user may change.
Mapeo mapeo_de(Formato formato, const std::vector<std::string>& cabecera);
// The rows after the header, through `mapeo`. Columns nobody maps are kept as custom fields, except those
// a known format carries as bookkeeping (Firefox's guid, Bitwarden's reprompt…).
std::vector<Fila> filas_csv(Formato formato, const std::vector<FilaCsv>& tabla, const Mapeo& mapeo);

// "%Y-%m-%d" of an ISO 8601 date-time or date ("2023-05-01T10:22:33Z"); empty when it is not one.
std::string fecha_iso(std::string_view texto);

} // namespace zunvela::importacion
