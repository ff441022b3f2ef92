#pragma once
// Each user's key pair in the users file: the public half as it is, the private half sealed under the key
// that user's master password derives, and the vault key wrapped to the public half so that a session can
// hand a new vault key to everyone without knowing their passwords.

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

// The user's public key; absent when the record has none (a user who has not logged in since the upgrade)
// or it is not one.
std::optional<Bytes> publica_de_usuario(const RegistroUsuario& r);

// Gives the record of `nombre` a new key pair sealed under `kek`, with `clave_boveda` wrapped to it. Returns
// the private half.
Secreto dar_par(RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> kek,
                std::span<const unsigned char> clave_boveda);
// Seals an existing private key of `nombre` under another `kek` (the user's own new password).
void resellar_privada(RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> kek,
                      std::span<const unsigned char> privada);
// Wraps `clave_boveda` anew to the record's public key; false when it has none.
bool envolver_boveda(RegistroUsuario& r, const std::string& nombre,
                     std::span<const unsigned char> clave_boveda);

// The private key of `nombre` opened with `kek`; absent when the record has no pair. ErrorDescifrado when it
// has one that does not open (damaged, or moved from another user's record).
std::optional<Secreto> abrir_privada(const RegistroUsuario& r, const std::string& nombre,
                                     std::span<const unsigned char> kek);
// The vault key wrapped to the user; absent without such a wrap or when it does not open.
std::optional<Secreto> abrir_boveda_publica(const RegistroUsuario& r, const std::string& nombre,
                                            std::span<const unsigned char> privada);

} // namespace zunvela
