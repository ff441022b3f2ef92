#pragma once

#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "crypto/pbkdf2.hpp"
#include "crypto/secreto.hpp"

struct evp_cipher_ctx_st;

namespace zunvela {

inline constexpr int PBKDF2_ITER = 600000;
inline constexpr std::size_t LARGO_CLAVE = 32;
inline constexpr std::size_t LARGO_SALT = 16;
inline constexpr std::size_t LARGO_NONCE = 12;
inline constexpr std::size_t LARGO_TAG = 16;

// The one error of opening a sealed blob, whatever went wrong.
struct ErrorDescifrado : std::runtime_error {
    ErrorDescifrado()
        : std::runtime_error("no se pudo descifrar") {}
};

// Bytes from the operating system's secure random source.
Bytes bytes_aleatorios(std::size_t n);
Secreto secreto_aleatorio(std::size_t n);

// PBKDF2-HMAC-SHA256 over the UTF-8 password; `iteraciones` other than PBKDF2_ITER and `via` other than
// `automatica` are for tests and measurements only.
Secreto derivar_clave(std::string_view password, std::span<const unsigned char> salt,
                      int iteraciones = PBKDF2_ITER, ViaPbkdf2 via = ViaPbkdf2::automatica);
// Login hash: PBKDF2 over "auth::" + password, as Base64.
std::string hash_acceso(std::string_view password, std::span<const unsigned char> salt,
                        int iteraciones = PBKDF2_ITER, ViaPbkdf2 via = ViaPbkdf2::automatica);

// AES-256-GCM with a fresh nonce: Base64(nonce | ciphertext | tag).
std::string cifrar(std::span<const unsigned char> clave, std::span<const unsigned char> datos);
// The same sealing for data given in pieces, so that a large plaintext never has to be held whole: the blob
// is built as the pieces come.
class SelladoPorPartes {
public:
    // `previsto`: about how many bytes will come, to size the blob once.
    explicit SelladoPorPartes(std::span<const unsigned char> clave, std::size_t previsto = 0);
    // The blob handed on in pieces to `salida` as it is made, instead of being kept.
    SelladoPorPartes(std::span<const unsigned char> clave, std::function<void(std::string_view)> salida);
    ~SelladoPorPartes();
    SelladoPorPartes(const SelladoPorPartes&) = delete;
    SelladoPorPartes& operator=(const SelladoPorPartes&) = delete;
    void anadir(std::span<const unsigned char> datos);
    // The blob of everything added (what is left of it, with a `salida`); nothing may be added after.
    std::string terminar();

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};
// Throws ErrorDescifrado on bad Base64, short input, wrong key or altered bytes. `relleno` zero bytes follow
// the plaintext, counted in the size (room a parser may need to read past the end).
Secreto descifrar(std::span<const unsigned char> clave, std::string_view blob, std::size_t relleno = 0);

// AES-256-GCM of a small value bound to `asociados` (what it is for and whose): Base64(nonce | ciphertext |
// tag). It opens only with the same associated data, so a sealed value cannot be moved to another place.
std::string cifrar_ligado(std::span<const unsigned char> clave, std::span<const unsigned char> datos,
                          std::string_view asociados);
// Throws ErrorDescifrado as descifrar does, also when `asociados` differs from the sealing's.
Secreto descifrar_ligado(std::span<const unsigned char> clave, std::string_view blob,
                         std::string_view asociados, std::size_t relleno = 0);
// The same for many values under one key, which is prepared once: what opening thousands of small values
// costs is mostly that.
class DescifradoLigado {
public:
    // ErrorDescifrado when the key is not of LARGO_CLAVE bytes.
    explicit DescifradoLigado(std::span<const unsigned char> clave);
    ~DescifradoLigado();
    DescifradoLigado(const DescifradoLigado&) = delete;
    DescifradoLigado& operator=(const DescifradoLigado&) = delete;
    Secreto abrir(std::string_view blob, std::string_view asociados, std::size_t relleno = 0);
    // The same, appended to `destino` (which keeps what it had, also when it throws); how long the plaintext
    // is. Many small values go into one buffer so.
    std::size_t abrir_en(std::string_view blob, std::string_view asociados, Secreto& destino,
                         std::size_t relleno = 0);

private:
    evp_cipher_ctx_st* ctx_ = nullptr;
};

// After OpenSSL refused something: std::bad_alloc when it was for want of memory, which is no wrong key or
// bad data. OpenSSL's queue of errors is emptied either way.
void exigir_memoria();

// Constant-time comparison of two texts (login hashes).
bool iguales_constante(std::string_view a, std::string_view b) noexcept;

} // namespace zunvela
