#pragma once
// Where a save dialog starts: in the user's own documents, never in the program's or the data folder,
// which may be a shared folder where a file in the clear would be read by everyone.

#include <QString>

#include <filesystem>
#include <vector>

#include "store/rutas.hpp"

namespace zunvela {

// The first of `candidatas` that exists and lies inside none of `evitar`; the root folder when none does.
std::filesystem::path carpeta_para_guardar(const std::vector<std::filesystem::path>& candidatas,
                                           const std::vector<std::filesystem::path>& evitar);

// `nombre` inside the documents folder, else the home folder, away from the program's and the data folder.
QString ruta_para_guardar(const QString& nombre, const Rutas& rutas);

} // namespace zunvela
