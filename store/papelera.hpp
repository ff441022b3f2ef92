#pragma once
// The trash and the password history, kept in the vault document in members of their own so that a file
// written before them reads as it always did: "papelera" in the vault, "historial" in an entry.
//   "papelera": [{"entrada": <the entry as it was>, "borrado_por": <user>, "borrado_el": <FMT_BLOQUEO>}, …]
//   "historial": [{"password": <old>, "cambiado_por": <user>, "cambiado_el": <FMT_AHORA>}, …] oldest first
//   "historial_totp": [{"totp": <old>, "cambiado_por": <user>, "cambiado_el": <FMT_AHORA>}, …] the same for
//   the one-time code's secret, apart so that a reader of the passwords never meets an item without one
//   "cambios": {<member>: <FMT_BLOQUEO>, …} in an entry: when an edit last changed each member, so that two
//   copies edited apart merge member by member
//   "eliminadas": [{"id": <entry id>, "el": <FMT_BLOQUEO>}, …]: what left the trash for good and when, so
//   that an older copy of the vault (a sync engine's conflict copy) cannot bring it back
// A member of either that is not a list is left as it is and never written over.

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/registros.hpp"
#include "store/reloj.hpp"

namespace zunvela {

inline constexpr std::chrono::days DIAS_PAPELERA{30};
inline constexpr std::size_t MAX_HISTORIAL = 10;
// Three times the trash's: a laptop kept off the shared folder that long still cannot bring a deletion back.
inline constexpr std::chrono::days DIAS_ELIMINADAS{90};

// The trash's items, or an empty list when the vault has none.
const Json& papelera_de(const Boveda& b);
const Json& historial_de(const EntradaBoveda& e);
const Json& historial_totp_de(const EntradaBoveda& e);
const Json& eliminadas_de(const Boveda& b);
// The entry of a trash item; an empty object when it holds none.
const EntradaBoveda& entrada_de(const Json& item);

// Moves the entries with that id into the trash. False when there was none.
bool a_papelera(Boveda& b, std::string_view eid, const std::string& por, const std::string& cuando);
// Puts the trashed entry back at the end of the list exactly as it was; when the list already holds that id
// (another program restored it) it only leaves the trash. The restore's time, `cuando`, is its change of
// "papelera" among the entry's times of change. False when the trash does not hold it.
bool sacar_de_papelera(Boveda& b, std::string_view eid, const std::string& cuando);
// Drops it from the trash for good, leaving its id with `cuando` (FMT_BLOQUEO) among the deleted. False when
// the trash does not hold it.
bool quitar_de_papelera(Boveda& b, std::string_view eid, const std::string& cuando);
void vaciar_papelera(Boveda& b, const std::string& cuando);
// Drops what was deleted DIAS_PAPELERA before `ahora`, each remembered as deleted when it went to the trash,
// and forgets the deleted of DIAS_ELIMINADAS ago; how many of either went.
std::size_t caducar_papelera(Boveda& b, Instante ahora);

// The trash and the deleted as they are, to put back with reponer_papelera when a change is taken back.
Json copia_de_papelera(const Boveda& b);
void reponer_papelera(Boveda& b, Json& copia);

inline constexpr const char* CAMBIOS = "cambios";
// Notes `cuando` as the time of change of each of `miembros`.
void anotar_cambios(EntradaBoveda& e, const std::vector<std::string>& miembros, const std::string& cuando);

// Keeps the entry's current password in its history, the last MAX_HISTORIAL of them.
void guardar_en_historial(EntradaBoveda& e, const std::string& por, const std::string& cuando);
// The same for the one-time code's secret, in "historial_totp".
void guardar_totp_en_historial(EntradaBoveda& e, const std::string& por, const std::string& cuando);

} // namespace zunvela
