#pragma once
// The trash and the password history, kept in the vault document in members of their own so that a file
// written before them reads as it always did: "papelera" in the vault, "historial" in an entry.
//   "papelera": [{"entrada": <the entry as it was>, "borrado_por": <user>, "borrado_el": <FMT_BLOQUEO>}, …]
//   "historial": [{"password": <old>, "cambiado_por": <user>, "cambiado_el": <FMT_AHORA>}, …] oldest first
// A member of either that is not a list is left as it is and never written over.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "store/registros.hpp"
#include "store/reloj.hpp"

namespace zunvela {

inline constexpr std::chrono::days DIAS_PAPELERA{30};
inline constexpr std::size_t MAX_HISTORIAL = 10;

// The trash's items, or an empty list when the vault has none.
const Json& papelera_de(const Boveda& b);
const Json& historial_de(const EntradaBoveda& e);

// Moves the entries with that id into the trash. False when there was none.
bool a_papelera(Boveda& b, std::string_view eid, const std::string& por, const std::string& cuando);
// Puts the trashed entry back at the end of the list exactly as it was; when the list already holds that id
// (another program restored it) it only leaves the trash. False when the trash does not hold it.
bool sacar_de_papelera(Boveda& b, std::string_view eid);
// Drops it from the trash for good. False when the trash does not hold it.
bool quitar_de_papelera(Boveda& b, std::string_view eid);
void vaciar_papelera(Boveda& b);
// Drops what was deleted before `limite`; how many went.
std::size_t caducar_papelera(Boveda& b, Instante limite);

// The trash as it is, to put back with reponer_papelera when a change is taken back.
Json copia_de_papelera(const Boveda& b);
void reponer_papelera(Boveda& b, Json& copia);

// Keeps the entry's current password in its history, the last MAX_HISTORIAL of them.
void guardar_en_historial(EntradaBoveda& e, const std::string& por, const std::string& cuando);

} // namespace zunvela
