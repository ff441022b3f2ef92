#pragma once

#include <string_view>
#include <vector>

#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

// The entries of a KeePass 2 XML export, each with the name of the group it sits in (the top group counts
// as none). History and the recycle bin are left out. ErrorImportacion with the line for XML that is not
// well formed, nests groups too deep, or is not a KeePass export.
std::vector<Fila> leer_keepass_xml(std::string_view bytes);

} // namespace zunvela::importacion
