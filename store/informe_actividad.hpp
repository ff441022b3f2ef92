#pragma once
// The activity record as an administrator reads it: each kind in words, the passwords a user copied, and the
// record written out as CSV for a spreadsheet.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/actividad.hpp"

namespace zunvela {

// The kinds in the order they are offered to filter by.
const std::vector<std::string_view>& tipos_de_evento();
// "password_copiada" -> "Contraseña copiada"; a kind this program does not know is shown as it is written.
std::string nombre_tipo_evento(std::string_view tipo);

// What an anomaly of the record means, in one sentence: "Faltan 50 sucesos de «equipo-b» entre el … y el …".
std::string describir_anomalia(const Anomalia& a);

// The event's detail in words: the members an edit changed ("password" -> "contraseña"), the settings and
// their new values; any other detail as it is written.
std::string detalle_legible(const Evento& e);

// The copies of a password `usuario` made, newest first.
std::vector<Evento> copias_de(const std::vector<Evento>& eventos, std::string_view usuario);

// A cell a spreadsheet would take for a formula (= + - @, or a tab or carriage return first) gets a leading
// apostrophe, which the spreadsheet shows as text and hides.
std::string celda_segura(std::string_view texto);

// Header "Fecha,Usuario,Tipo,Entrada o usuario,Id,Detalle", then one row per event in the order given,
// every field quoted and guarded.
std::string actividad_csv(const std::vector<Evento>& eventos);
// Written atomically, readable by its owner alone: it names people and entries. ErrorArchivo on failure.
void escribir_actividad_csv(const std::filesystem::path& ruta, const std::vector<Evento>& eventos);

} // namespace zunvela
