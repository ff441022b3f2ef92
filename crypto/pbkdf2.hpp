#pragma once
// PBKDF2-HMAC-SHA256 without OpenSSL's per-iteration overhead, checked against OpenSSL's own.

#include <span>

namespace zunvela {

// `automatica` is the fast path unless its check against the reference failed at first use.
enum class ViaPbkdf2 { automatica, rapida, referencia };

// PBKDF2-HMAC-SHA256 filling all of `salida`: the same bytes as OpenSSL's PKCS5_PBKDF2_HMAC.
// `referencia` is that call itself. Throws std::invalid_argument when `iteraciones` < 1.
void pbkdf2_sha256(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                   int iteraciones, std::span<unsigned char> salida, ViaPbkdf2 via = ViaPbkdf2::automatica);

// Whether `automatica` takes the fast path (checks it first if that has not happened yet).
bool pbkdf2_rapido_activo();

} // namespace zunvela
