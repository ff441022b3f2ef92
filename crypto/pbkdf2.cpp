// SHA256_Transform is deprecated in OpenSSL 3 but is still the one way to reach its compression function a
// block at a time; it dispatches at run time to the SHA extensions, AVX2 or plain code, whatever the CPU has.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "crypto/pbkdf2.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zunvela {

namespace {

constexpr std::size_t BLOQUE = SHA256_CBLOCK;
constexpr std::size_t DIGESTO = SHA256_DIGEST_LENGTH;
constexpr std::size_t PALABRAS = DIGESTO / 4;

#if defined(__SSE2__)
// Whole 16-byte stores: the block function reads its input 16 bytes at a time, and a load that spans several
// narrower stores cannot be forwarded from them, which costs more than the rest of the loop together.
void escribir_be(const SHA_LONG* palabras, unsigned char* destino) noexcept {
    for (std::size_t i = 0; i < PALABRAS; i += 4) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(palabras + i));
        v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
        v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destino + 4 * i), v);
    }
}
#else
void escribir_be(const SHA_LONG* palabras, unsigned char* destino) noexcept {
    for (std::size_t i = 0; i < PALABRAS; ++i) {
        destino[4 * i] = static_cast<unsigned char>(palabras[i] >> 24);
        destino[4 * i + 1] = static_cast<unsigned char>(palabras[i] >> 16);
        destino[4 * i + 2] = static_cast<unsigned char>(palabras[i] >> 8);
        destino[4 * i + 3] = static_cast<unsigned char>(palabras[i]);
    }
}
#endif

SHA_LONG leer_be(const unsigned char* p) noexcept {
    using Palabra = SHA_LONG; // a macro, not a type name
    return Palabra{p[0]} << 24 | Palabra{p[1]} << 16 | Palabra{p[2]} << 8 | Palabra{p[3]};
}

// A 32-byte message after a 64-byte pad block, padded once: 0x80, zeros, then its length of 768 bits.
void preparar_relleno(unsigned char* bloque) noexcept {
    std::memset(bloque + DIGESTO, 0, BLOQUE - DIGESTO);
    bloque[DIGESTO] = 0x80;
    bloque[BLOQUE - 2] = 0x03;
}

// Everything that depends on the password, kept together so that one cleanse wipes it.
struct Estados {
    SHA256_CTX interno; // after the block key ^ ipad
    SHA256_CTX externo; // after the block key ^ opad
    SHA256_CTX trabajo;
    unsigned char clave[BLOQUE];
    unsigned char bloque_interno[BLOQUE]; // U_j and its padding: the inner hash's last block
    unsigned char bloque_externo[BLOQUE]; // the inner digest and its padding: the outer hash's last block
    SHA_LONG acumulado[PALABRAS];
    unsigned char t[DIGESTO];

    ~Estados() { OPENSSL_cleanse(this, sizeof *this); }
};

void pbkdf2_rapido(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                   int iteraciones, std::span<unsigned char> salida) {
    Estados e{};
    if (password.size() > BLOQUE) {
        SHA256_Init(&e.trabajo);
        SHA256_Update(&e.trabajo, password.data(), password.size());
        SHA256_Final(e.clave, &e.trabajo);
    } else if (!password.empty()) {
        std::memcpy(e.clave, password.data(), password.size());
    }
    for (unsigned char& b : e.clave)
        b ^= 0x36;
    SHA256_Init(&e.interno);
    SHA256_Update(&e.interno, e.clave, BLOQUE);
    for (unsigned char& b : e.clave)
        b ^= 0x36 ^ 0x5c;
    SHA256_Init(&e.externo);
    SHA256_Update(&e.externo, e.clave, BLOQUE);
    preparar_relleno(e.bloque_interno);
    preparar_relleno(e.bloque_externo);

    std::size_t hecho = 0;
    for (std::uint32_t indice = 1; hecho < salida.size(); ++indice) {
        // U_1 = HMAC(password, salt || INT(indice)) has a message of any length: the ordinary way.
        const unsigned char indice_be[4] = {
            static_cast<unsigned char>(indice >> 24), static_cast<unsigned char>(indice >> 16),
            static_cast<unsigned char>(indice >> 8), static_cast<unsigned char>(indice)};
        e.trabajo = e.interno;
        SHA256_Update(&e.trabajo, salt.data(), salt.size());
        SHA256_Update(&e.trabajo, indice_be, sizeof indice_be);
        SHA256_Final(e.bloque_externo, &e.trabajo);
        e.trabajo = e.externo;
        SHA256_Update(&e.trabajo, e.bloque_externo, DIGESTO);
        SHA256_Final(e.bloque_interno, &e.trabajo);
        for (std::size_t i = 0; i < PALABRAS; ++i)
            e.acumulado[i] = leer_be(e.bloque_interno + 4 * i);

        // U_j: exactly one compression for the inner hash and one for the outer, from the saved pad states.
        for (int j = 1; j < iteraciones; ++j) {
            std::memcpy(e.trabajo.h, e.interno.h, sizeof e.trabajo.h);
            SHA256_Transform(&e.trabajo, e.bloque_interno);
            escribir_be(e.trabajo.h, e.bloque_externo);
            std::memcpy(e.trabajo.h, e.externo.h, sizeof e.trabajo.h);
            SHA256_Transform(&e.trabajo, e.bloque_externo);
            escribir_be(e.trabajo.h, e.bloque_interno);
            for (std::size_t i = 0; i < PALABRAS; ++i)
                e.acumulado[i] ^= e.trabajo.h[i];
        }

        escribir_be(e.acumulado, e.t);
        const std::size_t n = std::min(DIGESTO, salida.size() - hecho);
        std::memcpy(salida.data() + hecho, e.t, n);
        hecho += n;
    }
}

void pbkdf2_referencia(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                       int iteraciones, std::span<unsigned char> salida) {
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(password.data()), static_cast<int>(password.size()),
                          salt.data(), static_cast<int>(salt.size()), iteraciones, EVP_sha256(),
                          static_cast<int>(salida.size()), salida.data()) != 1)
        throw std::runtime_error("no se pudo derivar la clave");
}

// Both paths over fixed inputs: a short non-ASCII password with two output blocks, and one longer than a
// SHA-256 block, which is hashed into the key first.
bool rapido_coincide() noexcept {
    struct Caso {
        std::string_view password;
        std::string_view salt;
        int iteraciones;
        std::size_t largo;
    };
    static constexpr std::string_view LARGA =
        "Una frase de paso bastante más larga que un bloque de SHA-256, "
        "para que la clave se resuma antes de usarse";
    const Caso casos[] = {{"contraseña", "sal de comprobación", 2, 40}, {LARGA, "sal", 1000, 32}};
    try {
        for (const Caso& c : casos) {
            std::array<unsigned char, 64> rapido{}, referencia{};
            const auto bytes = [](std::string_view s) {
                return std::span(reinterpret_cast<const unsigned char*>(s.data()), s.size());
            };
            pbkdf2_rapido(bytes(c.password), bytes(c.salt), c.iteraciones, std::span(rapido).first(c.largo));
            pbkdf2_referencia(bytes(c.password), bytes(c.salt), c.iteraciones,
                              std::span(referencia).first(c.largo));
            if (rapido != referencia)
                return false;
        }
    } catch (...) {
        return false;
    }
    return true;
}

} // namespace

bool pbkdf2_rapido_activo() {
    static const bool activo = rapido_coincide();
    return activo;
}

void pbkdf2_sha256(std::span<const unsigned char> password, std::span<const unsigned char> salt,
                   int iteraciones, std::span<unsigned char> salida, ViaPbkdf2 via) {
    if (iteraciones < 1)
        throw std::invalid_argument("número de iteraciones no válido");
    // OpenSSL takes int lengths; both paths refuse what it would.
    constexpr auto MAXIMO = static_cast<std::size_t>(INT_MAX);
    if (password.size() > MAXIMO || salt.size() > MAXIMO || salida.size() > MAXIMO)
        throw std::length_error("contraseña, sal o salida demasiado largas");
    if (salida.empty())
        return;
    if (via == ViaPbkdf2::automatica)
        via = pbkdf2_rapido_activo() ? ViaPbkdf2::rapida : ViaPbkdf2::referencia;
    if (via == ViaPbkdf2::rapida)
        pbkdf2_rapido(password, salt, iteraciones, salida);
    else
        pbkdf2_referencia(password, salt, iteraciones, salida);
}

} // namespace zunvela
