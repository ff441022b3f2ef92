#pragma once
// Entries written out in the clear, for a browser, a spreadsheet or another password manager.

#include <filesystem>
#include <string>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

enum class FormatoExportacion { csv, bitwarden_json, hoja_calculo };

// For another password manager, every value exact: UTF-8 with a header
// "name,url,username,password,note,category,totp" and then one column per custom field name, every field
// quoted. Browsers read the first five columns; the importer reads all of them back.
std::string exportar_csv(const std::vector<const EntradaBoveda*>& entradas);
// For a spreadsheet: the same columns, UTF-8 with its byte-order mark, ';' between fields (what a Spanish
// spreadsheet expects) and a cell that would start a formula guarded by a leading "'".
std::string exportar_hoja(const std::vector<const EntradaBoveda*>& entradas);
// An unencrypted Bitwarden export: one folder per category used, logins with their one-time code and
// custom fields.
std::string exportar_bitwarden(const std::vector<const EntradaBoveda*>& entradas);

// Writes the export atomically, readable by its owner alone. ErrorArchivo when the disk does not take it.
void escribir_exportacion(const std::filesystem::path& ruta,
                          const std::vector<const EntradaBoveda*>& entradas, FormatoExportacion formato);

} // namespace zunvela
