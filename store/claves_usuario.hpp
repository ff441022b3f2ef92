#pragma once
// Each user's key pair in the users file: the public half as it is, the private half sealed under the key
// that user's master password derives, and the vault key wrapped to the public half so that a session can
// hand a new vault key to everyone without knowing their passwords.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "crypto/secreto.hpp"
#include "store/registros.hpp"

namespace zunvela {

// New members of a user's record; an older program keeps them with the record.
inline constexpr const char* M_PUBLICA = "clave_publica";
inline constexpr const char* M_PRIVADA = "clave_privada";
inline constexpr const char* M_SOBRE_BOVEDA = "clave_boveda_publica";
// Which vault key the wrap above holds: the vault's key generation, bound to the wrap.
inline constexpr const char* M_GENERACION_SOBRE = "generacion_clave_publica";
// A tag by the vault key over the user's name, public key and creation: written only by a session that holds
// the key, so that a record added to the users file by someone without it is given nothing.
inline constexpr const char* M_AVAL = "aval";

// The user's public key; absent when the record has none (a user who has not logged in since the upgrade)
// or it is not one.
std::optional<Bytes> publica_de_usuario(const RegistroUsuario& r);

// Gives the record of `nombre` a new key pair sealed under `kek`, with `clave_boveda` (of key generation
// `generacion`) wrapped to it. Returns the private half.
Secreto dar_par(RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> kek,
                std::span<const unsigned char> clave_boveda, std::uint64_t generacion);
// Seals an existing private key of `nombre` under another `kek` (the user's own new password).
void resellar_privada(RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> kek,
                      std::span<const unsigned char> privada);
// Wraps `clave_boveda` of key generation `generacion` anew to the record's public key, and endorses the
// record with it; false when it has no public key.
bool envolver_boveda(RegistroUsuario& r, const std::string& nombre,
                     std::span<const unsigned char> clave_boveda, std::uint64_t generacion);
// The key generation of the record's public wrap (0 for one written before generations were told).
std::uint64_t generacion_sobre(const RegistroUsuario& r);
// Whether the record's endorsement was made with `clave` for this name, public key and creation.
bool avalado_por(const RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> clave);

// The private key of `nombre` opened with `kek`; absent when the record has no pair. ErrorDescifrado when it
// has one that does not open (damaged, or moved from another user's record).
std::optional<Secreto> abrir_privada(const RegistroUsuario& r, const std::string& nombre,
                                     std::span<const unsigned char> kek);
// The vault key wrapped to the user; absent without such a wrap or when it does not open.
std::optional<Secreto> abrir_boveda_publica(const RegistroUsuario& r, const std::string& nombre,
                                            std::span<const unsigned char> privada);

} // namespace zunvela
