#pragma once

#include <string_view>
#include <vector>

#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

// The items of an unencrypted Bitwarden JSON export (UTF-8). Logins, and secure notes that carry a
// password in a custom field; other kinds come back with their refusal set. ErrorImportacion when the
// text is not JSON, not a Bitwarden export, or an encrypted one.
std::vector<Fila> leer_bitwarden_json(std::string_view texto);

} // namespace zunvela::importacion
