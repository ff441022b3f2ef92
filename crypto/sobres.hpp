#pragma once
// Keys sent to one reader: each user has an X25519 key pair, and a 256-bit key is wrapped to a user's public
// key so that only the holder of the private half opens it.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "crypto/secreto.hpp"

namespace zunvela {

inline constexpr std::size_t LARGO_X25519 = 32;

struct ParClaves {
    Bytes publica;
    Secreto privada;
};

// A fresh key pair, both halves raw (32 bytes each).
ParClaves par_nuevo();
// The public half of a raw private key; std::invalid_argument when it is not one.
Bytes publica_de(std::span<const unsigned char> privada);

// What a wrap is for. All of it is bound to the wrap: one copied to another reader, set or version of the key
// fails to open.
struct DestinoSobre {
    std::string_view proposito;
    std::string_view conjunto;
    std::uint64_t version = 0;
    std::string_view lector;
};

// The 32-byte `clave` wrapped to `publica`: ephemeral X25519, HKDF-SHA256 (salt: both public keys; info: the
// destination), AES-256-GCM with the destination as associated data. Base64(ephemeral public | sealed key).
std::string envolver_a(std::span<const unsigned char> publica, std::span<const unsigned char> clave,
                       const DestinoSobre& destino);
// The key of a wrap made for `destino`, with the reader's raw private key. ErrorDescifrado on anything else.
Secreto abrir_sobre(std::span<const unsigned char> privada, std::string_view sobre,
                    const DestinoSobre& destino);

// The text every wrap and sealed value of this kind binds: each piece prefixed by its length, so that no two
// destinations give the same text.
std::string texto_ligado(std::initializer_list<std::string_view> piezas);

} // namespace zunvela
