#pragma once
// One-time codes (RFC 4226 HOTP, RFC 6238 TOTP) from the secret an entry keeps beside its password: an
// otpauth://totp/ URI as authenticator apps and exports write it, or the bare Base32 secret.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secreto.hpp"

namespace zunvela {

enum class AlgoritmoTotp { sha1, sha256, sha512 };

struct Totp {
    Secreto clave{};
    AlgoritmoTotp algoritmo = AlgoritmoTotp::sha1;
    int digitos = 6;
    std::chrono::seconds periodo{30};
    std::string emisor{};
    std::string cuenta{};
};

// A secret, or why the text is not one, in Spanish to show as it is.
struct LecturaTotp {
    std::optional<Totp> totp;
    std::string error;
};

// An otpauth://totp/ URI (algorithm SHA1, SHA256 or SHA512; 6 or 8 digits; a period of 30 or 60 seconds) or
// a bare Base32 secret, which may come in lower case, in groups with spaces and with "=" padding.
LecturaTotp leer_totp(std::string_view texto);

// RFC 4648 Base32, upper case without padding; absent when a character is outside the alphabet once spaces,
// hyphens and padding are left out.
std::string base32(std::span<const unsigned char> datos);
std::optional<Secreto> de_base32(std::string_view texto);

// The URI that leer_totp reads back to the same secret and parameters.
std::string uri_totp(const Totp& t);

// The code for counter `contador`, zero-padded to `digitos`.
std::string codigo_hotp(std::span<const unsigned char> clave, std::uint64_t contador, AlgoritmoTotp algoritmo,
                        int digitos);
// The code at `ahora`, worked out from that instant alone: a clock that jumps gives the new time's code at
// once.
std::string codigo_totp(const Totp& t, std::chrono::system_clock::time_point ahora);
// Whole seconds until the code at `ahora` changes, 1 to the period.
int segundos_restantes(const Totp& t, std::chrono::system_clock::time_point ahora);

} // namespace zunvela
