#pragma once
// Two versions of a data file that two computers changed apart (a sync engine's conflict copy beside the live
// file), merged so that nothing either side saved is lost.

#include <cstddef>

#include "store/registros.hpp"
#include "store/reloj.hpp"

namespace zunvela {

// When a user's record last changed (created, password set), FMT_BLOQUEO; counters and lock-outs are not
// changes of the record.
inline constexpr const char* CAMBIADO = "cambiado";

// The users file's member of users deleted, so that a copy from before the deletion does not bring them back:
//   "eliminados": {<nombre>: {"el": <FMT_BLOQUEO>, "creado": <the record's "creado">}, …}
// Kept DIAS_ELIMINADAS; a name created again leaves it.
inline constexpr const char* ELIMINADOS = "eliminados";

struct ResultadoUnion {
    // Entries (or users) that only the other version had.
    std::size_t anadidas = 0;
    // Entries (or users) of `viva` that took something from the other version.
    std::size_t cambiadas = 0;
    // Entries of `viva` that the other version had deleted for good since their last change.
    std::size_t eliminadas = 0;
};

// Merges the vault `otra` into `viva`. Entries are matched by "id": one on a single side is kept unless the
// other side deleted it for good after its last change; one on both takes, member by member, the value
// changed later, and a password that loses goes into the history, so that no password is lost. Live against
// trash goes by the later of the deletion and the last change. Categories, deletions and unknown members are
// united. On a failure (memory) `viva` may be left half merged: merge into a copy that may be thrown away.
ResultadoUnion unir_bovedas(Boveda& viva, const Boveda& otra);

// Merges the users map `otra` into `viva`: every name of either; for a name on both the record changed later,
// with the higher failure count and the later lock-out of the two. A name that either side's deletions
// (`eliminados_viva`, `eliminados_otra`) deleted after its record last changed goes, on both sides; the
// deletions are united into `eliminados_viva`.
ResultadoUnion unir_usuarios(Json& viva, const Json& otra, Json& eliminados_viva,
                             const Json& eliminados_otra = Json::object());
ResultadoUnion unir_usuarios(Json& viva, const Json& otra);

// The deletions of the users map after a change from `antes` to `despues` at `ahora`: each name gone is
// noted, a name there again is dropped, and what was deleted DIAS_ELIMINADAS ago is forgotten.
void anotar_usuarios_eliminados(Json& eliminados, const Json& antes, const Json& despues, Instante ahora);

} // namespace zunvela
