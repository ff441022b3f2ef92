#pragma once
// The vault's key generations. A deletion gives the vault a new key; the keys before it stay inside the vault
// (readable only with the new one), so that a copy another computer wrote before it learned of the change can
// still be opened and merged, while whoever was removed gets nothing written after.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "crypto/secreto.hpp"
#include "store/registros.hpp"
#include "store/reloj.hpp"

namespace zunvela {

inline constexpr const char* GENERACION_CLAVE = "generacion_clave";
inline constexpr const char* CLAVES_ANTERIORES = "claves_anteriores";
// The public keys of users deleted: never given a key again, whatever a users file says.
inline constexpr const char* CLAVES_RETIRADAS = "claves_retiradas";
// Enough for years of deletions; the oldest goes first.
inline constexpr std::size_t MAX_CLAVES_ANTERIORES = 64;

struct ClaveAnterior {
    Secreto clave;
    std::uint64_t generacion = 0;
    // When it gave way to the next one.
    Instante hasta;
};

// 0 for a vault whose key never changed.
std::uint64_t generacion_de(const Boveda& b);
// Newest first; what cannot be read is left out.
std::vector<ClaveAnterior> claves_anteriores(const Boveda& b);
// `vieja`, the key until now, gives way at `ahora` to the next generation.
void anotar_rotacion(Boveda& b, std::span<const unsigned char> vieja, Instante ahora);
// The public keys (as stored) of users deleted.
void anotar_retiradas(Boveda& b, const std::vector<std::string>& retiradas);
// Whether `b` knows `clave` as one of its earlier keys.
bool conoce_clave(const Boveda& b, std::span<const unsigned char> clave);
// After `otra` was merged into `b`: `b` takes the newer generation's key members, and the earlier keys of
// both.
void llevar_llavero(Boveda& b, const Boveda& otra);

} // namespace zunvela
