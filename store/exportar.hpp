#pragma once
// Entries written out in the clear, for a browser, a spreadsheet or another password manager.

#include <filesystem>
#include <string>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

enum class FormatoExportacion { csv, bitwarden_json };

// UTF-8 with a header: "name,url,username,password,note,category,totp", every field quoted. Browsers read
// the first five columns; the importer reads all of them back.
std::string exportar_csv(const std::vector<const EntradaBoveda*>& entradas);
// An unencrypted Bitwarden export: one folder per category used, logins with their one-time code and
// custom fields.
std::string exportar_bitwarden(const std::vector<const EntradaBoveda*>& entradas);

// Writes the export atomically, readable by its owner alone. ErrorArchivo when the disk does not take it.
void escribir_exportacion(const std::filesystem::path& ruta,
                          const std::vector<const EntradaBoveda*>& entradas, FormatoExportacion formato);

} // namespace zunvela
