#include "crypto/cifrado.hpp"

#include <algorithm>
#include <memory>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "crypto/base64.hpp"

namespace zunvela {

namespace {

// Lets the context be freed on every way out, exceptions included; the free call also clears the
// key material inside it.
struct LiberarContexto {
    void operator()(EVP_CIPHER_CTX* ctx) const noexcept { EVP_CIPHER_CTX_free(ctx); }
};
using Contexto = std::unique_ptr<EVP_CIPHER_CTX, LiberarContexto>;

Contexto nuevo_contexto() {
    Contexto ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        throw std::bad_alloc();
    return ctx;
}

// The EVP calls take int lengths; large buffers go through in pieces.
constexpr std::size_t TROZO = std::size_t{1} << 30;

// Fills the whole buffer or throws, so a nonce or key is never used half random. RAND_bytes takes
// an int length, hence the pieces of at most 1 GiB.
void llenar_aleatorio(unsigned char* destino, std::size_t n) {
    while (n > 0) {
        const std::size_t trozo = std::min(n, TROZO);
        if (RAND_bytes(destino, static_cast<int>(trozo)) != 1)
            throw std::runtime_error("la fuente aleatoria del sistema ha fallado");
        destino += trozo;
        n -= trozo;
    }
}

} // namespace

Bytes bytes_aleatorios(std::size_t n) {
    Bytes b(n);
    llenar_aleatorio(b.data(), n);
    return b;
}

Secreto secreto_aleatorio(std::size_t n) {
    Secreto s(n);
    llenar_aleatorio(s.data(), n);
    return s;
}

Secreto derivar_clave(std::string_view password, std::span<const unsigned char> salt, int iteraciones,
                      ViaPbkdf2 via) {
    Secreto clave(LARGO_CLAVE);
    // The password is viewed as bytes where it lies, so no further copy of it is made here.
    pbkdf2_sha256({reinterpret_cast<const unsigned char*>(password.data()), password.size()}, salt,
                  iteraciones, clave, via);
    return clave;
}

std::string hash_acceso(std::string_view password, std::span<const unsigned char> salt, int iteraciones,
                        ViaPbkdf2 via) {
    // A vector, not a string: a short string lives inline and its allocator would never wipe it.
    constexpr std::string_view prefijo = "auth::";
    // A vector, not a string: a short string lives inline and its allocator would never wipe it.
    Secreto entrada;
    // Reserving the full size first keeps the vector from growing midway and moving the password
    // to another block.
    entrada.reserve(prefijo.size() + password.size());
    // The prefix makes this hash differ from the key derivar_clave gives for the same password and
    // salt, so a stored hash does not reveal that key.
    entrada.insert(entrada.end(), prefijo.begin(), prefijo.end());
    entrada.insert(entrada.end(), password.begin(), password.end());
    const Secreto hash = derivar_clave({reinterpret_cast<const char*>(entrada.data()), entrada.size()}, salt,
                                       iteraciones, via);
    return _b64e(hash);
}

struct SelladoPorPartes::Estado {
    Contexto ctx = nuevo_contexto();
    // Sealed bytes not yet in Base64: fewer than three, or the piece just encrypted.
    Bytes pendiente;
    // Base64 made so far; with a salida it is emptied after each delivery.
    std::string blob;
    std::function<void(std::string_view)> salida;
    // Once true, both anadir and terminar throw.
    bool terminado = false;

    // Encodes what is pending in whole groups of three bytes, or all of it at the end.
    void codificar(bool todo) {
        // Before the end only whole groups may be encoded, or "=" would land in the middle of the
        // text. With the 12 nonce bytes and 5 of data, 15 become 20 characters and 2 bytes wait
        // for the next call.
        const std::size_t n = todo ? pendiente.size() : pendiente.size() / 3 * 3;
        if (n == 0)
            return;
        const std::size_t antes = blob.size();
        blob.resize(antes + (n + 2) / 3 * 4 + 1); // EVP_EncodeBlock writes a terminating NUL
        const int escritos = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(blob.data() + antes),
                                             pendiente.data(), static_cast<int>(n));
        blob.resize(antes + static_cast<std::size_t>(escritos));
        pendiente.erase(pendiente.begin(), pendiente.begin() + static_cast<std::ptrdiff_t>(n));
        if (salida) {
            salida(blob);
            blob.clear();
        }
    }
};

namespace {
// The plaintext is encrypted and encoded this much at a time.
constexpr std::size_t PIEZA = std::size_t{1} << 16;
} // namespace

SelladoPorPartes::SelladoPorPartes(std::span<const unsigned char> clave, std::size_t previsto)
    : estado_(std::make_unique<Estado>()) {
    if (clave.size() != LARGO_CLAVE)
        throw std::invalid_argument("la clave debe tener 32 bytes");
    Estado& e = *estado_;
    // Base64 length of nonce, data and tag: for 100 bytes, 130 / 3 = 43 groups, 172 characters. A
    // poor estimate costs only memory moves, as the blob still grows.
    e.blob.reserve((LARGO_NONCE + previsto + LARGO_TAG + 2) / 3 * 4);
    e.pendiente.reserve(LARGO_NONCE + PIEZA + LARGO_TAG);
    // The nonce is drawn straight into the queue, so it opens the blob and the cipher reads it
    // from there. It must be new for each sealing: repeating one under the same key breaks GCM.
    e.pendiente.resize(LARGO_NONCE);
    llenar_aleatorio(e.pendiente.data(), LARGO_NONCE);
    // The steps go in this order because the nonce length must be set on a chosen cipher before
    // the nonce itself is given.
    if (EVP_EncryptInit_ex(e.ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(e.ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(LARGO_NONCE), nullptr) !=
            1 ||
        EVP_EncryptInit_ex(e.ctx.get(), nullptr, nullptr, clave.data(), e.pendiente.data()) != 1)
        throw std::runtime_error("no se pudo preparar el cifrado");
}

SelladoPorPartes::SelladoPorPartes(std::span<const unsigned char> clave,
                                   std::function<void(std::string_view)> salida)
    : SelladoPorPartes(clave, PIEZA) {
    // Setting it after the delegated constructor loses nothing: the nonce is still queued and no
    // Base64 has been made yet.
    estado_->salida = std::move(salida);
}

// Defined here because destroying the unique_ptr needs the complete Estado.
SelladoPorPartes::~SelladoPorPartes() = default;

void SelladoPorPartes::anadir(std::span<const unsigned char> datos) {
    Estado& e = *estado_;
    if (e.terminado)
        throw std::logic_error("sellado ya terminado");
    while (!datos.empty()) {
        const std::size_t trozo = std::min(datos.size(), PIEZA);
        // Ciphertext goes behind the up to two bytes left by the previous round, or behind the
        // nonce in the first.
        const std::size_t antes = e.pendiente.size();
        e.pendiente.resize(antes + trozo);
        int n = 0;
        if (EVP_EncryptUpdate(e.ctx.get(), e.pendiente.data() + antes, &n, datos.data(),
                              static_cast<int>(trozo)) != 1)
            throw std::runtime_error("no se pudo cifrar");
        e.pendiente.resize(antes + static_cast<std::size_t>(n));
        e.codificar(false);
        datos = datos.subspan(trozo);
    }
}

std::string SelladoPorPartes::terminar() {
    Estado& e = *estado_;
    if (e.terminado)
        throw std::logic_error("sellado ya terminado");
    // Set before the work, so a failure below also closes the object for good.
    e.terminado = true;
    unsigned char tag[LARGO_TAG];
    int n = 0;
    // GCM keeps no partial block: the final call writes nothing.
    if (EVP_EncryptFinal_ex(e.ctx.get(), tag, &n) != 1 || n != 0 ||
        EVP_CIPHER_CTX_ctrl(e.ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(LARGO_TAG), tag) != 1)
        throw std::runtime_error("no se pudo cifrar");
    e.pendiente.insert(e.pendiente.end(), tag, tag + LARGO_TAG);
    // Flushes the last short group with its padding. With no data added, nonce and tag alone make
    // 28 bytes and 40 characters.
    e.codificar(true);
    // With a salida the last piece has already been handed on, so this is empty.
    return std::move(e.blob);
}

std::string cifrar(std::span<const unsigned char> clave, std::span<const unsigned char> datos) {
    SelladoPorPartes sellado(clave, datos.size());
    sellado.anadir(datos);
    return sellado.terminar();
}

Secreto descifrar(std::span<const unsigned char> clave, std::string_view blob, std::size_t relleno) {
    // A key of the wrong length gives the same error as a damaged blob, while sealing throws
    // invalid_argument for it.
    if (clave.size() != LARGO_CLAVE)
        throw ErrorDescifrado();
    Bytes sellado;
    try {
        sellado = _b64d(blob);
    } catch (const ErrorBase64&) {
        throw ErrorDescifrado();
    }
    // Must precede the subtraction below, which would wrap round for a shorter input. Exactly 28
    // bytes is valid and holds an empty plaintext.
    if (sellado.size() < LARGO_NONCE + LARGO_TAG)
        throw ErrorDescifrado();

    const std::size_t largo = sellado.size() - LARGO_NONCE - LARGO_TAG;
    const unsigned char* const nonce = sellado.data();
    const unsigned char* const cifrado = nonce + LARGO_NONCE;
    // The tag control takes a non-const pointer, but only reads it when decrypting.
    unsigned char* const tag = sellado.data() + LARGO_NONCE + largo;

    const Contexto ctx = nuevo_contexto();
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(LARGO_NONCE), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, clave.data(), nonce) != 1)
        throw ErrorDescifrado();

    // The cipher writes only the first largo bytes; the extra ones at the end stay zero.
    Secreto claro(largo + relleno);
    std::size_t hecho = 0;
    while (hecho < largo) {
        const std::size_t trozo = std::min(largo - hecho, TROZO);
        int n = 0;
        if (EVP_DecryptUpdate(ctx.get(), claro.data() + hecho, &n, cifrado + hecho,
                              static_cast<int>(trozo)) != 1)
            throw ErrorDescifrado();
        hecho += static_cast<std::size_t>(n);
    }
    unsigned char resto[16];
    int n = 0;
    // The tag is compared in the final call. Until that succeeds the plaintext is unverified, so
    // it must not leave this function earlier.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(LARGO_TAG), tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), resto, &n) != 1)
        throw ErrorDescifrado(); // claro wipes itself on the way out
    return claro;
}

void exigir_memoria() {
    bool sin_memoria = false;
    for (unsigned long e = ERR_get_error(); e != 0; e = ERR_get_error())
        sin_memoria = sin_memoria || ERR_GET_REASON(e) == ERR_R_MALLOC_FAILURE;
    if (sin_memoria)
        throw std::bad_alloc();
}

std::string cifrar_ligado(std::span<const unsigned char> clave, std::span<const unsigned char> datos,
                          std::string_view asociados) {
    if (clave.size() != LARGO_CLAVE)
        throw std::invalid_argument("la clave debe tener 32 bytes");
    if (datos.size() > TROZO || asociados.size() > TROZO)
        throw std::invalid_argument("dato demasiado grande para sellarlo de una vez");
    Bytes sellado(LARGO_NONCE + datos.size() + LARGO_TAG);
    llenar_aleatorio(sellado.data(), LARGO_NONCE);
    const Contexto ctx = nuevo_contexto();
    int n = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(LARGO_NONCE), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, clave.data(), sellado.data()) != 1 ||
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(asociados.data()),
                          static_cast<int>(asociados.size())) != 1 ||
        EVP_EncryptUpdate(ctx.get(), sellado.data() + LARGO_NONCE, &n, datos.data(),
                          static_cast<int>(datos.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), sellado.data() + LARGO_NONCE + n, &n) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(LARGO_TAG),
                            sellado.data() + LARGO_NONCE + datos.size()) != 1)
        throw std::runtime_error("no se pudo cifrar");
    return _b64e(sellado);
}

DescifradoLigado::DescifradoLigado(std::span<const unsigned char> clave) {
    if (clave.size() != LARGO_CLAVE)
        throw ErrorDescifrado();
    Contexto ctx = nuevo_contexto();
    // The key is set once; each value sets only its nonce.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(LARGO_NONCE), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, clave.data(), nullptr) != 1) {
        exigir_memoria();
        throw std::runtime_error("no se pudo preparar el descifrado");
    }
    ctx_ = ctx.release();
}

DescifradoLigado::~DescifradoLigado() {
    EVP_CIPHER_CTX_free(ctx_);
}

std::size_t DescifradoLigado::abrir_en(std::string_view blob, std::string_view asociados, Secreto& destino,
                                       std::size_t relleno) {
    if (asociados.size() > TROZO)
        throw ErrorDescifrado();
    Bytes sellado;
    try {
        sellado = _b64d(blob);
    } catch (const ErrorBase64&) {
        throw ErrorDescifrado();
    }
    if (sellado.size() < LARGO_NONCE + LARGO_TAG || sellado.size() > TROZO)
        throw ErrorDescifrado();
    const std::size_t largo = sellado.size() - LARGO_NONCE - LARGO_TAG;
    const std::size_t antes = destino.size();
    destino.resize(antes + largo + relleno);
    // What did not open, or half-decrypted, does not stay.
    struct Deshacer {
        Secreto& destino;
        std::size_t antes;
        bool hecho = false;
        ~Deshacer() {
            if (!hecho) {
                OPENSSL_cleanse(destino.data() + antes, destino.size() - antes);
                destino.resize(antes);
            }
        }
    } deshacer{destino, antes};
    unsigned char* const claro = destino.data() + antes;
    int n = 0;
    if (EVP_DecryptInit_ex(ctx_, nullptr, nullptr, nullptr, sellado.data()) != 1 ||
        EVP_DecryptUpdate(ctx_, nullptr, &n, reinterpret_cast<const unsigned char*>(asociados.data()),
                          static_cast<int>(asociados.size())) != 1 ||
        EVP_DecryptUpdate(ctx_, claro, &n, sellado.data() + LARGO_NONCE, static_cast<int>(largo)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx_, EVP_CTRL_GCM_SET_TAG, static_cast<int>(LARGO_TAG),
                            sellado.data() + LARGO_NONCE + largo) != 1) {
        // None of these looks at the data: a failure is OpenSSL's (memory), never a wrong key.
        exigir_memoria();
        throw std::runtime_error("no se pudo preparar el descifrado");
    }
    unsigned char resto[16];
    if (EVP_DecryptFinal_ex(ctx_, resto, &n) != 1)
        throw ErrorDescifrado();
    deshacer.hecho = true;
    return largo;
}

Secreto DescifradoLigado::abrir(std::string_view blob, std::string_view asociados, std::size_t relleno) {
    Secreto claro;
    abrir_en(blob, asociados, claro, relleno);
    return claro;
}

Secreto descifrar_ligado(std::span<const unsigned char> clave, std::string_view blob,
                         std::string_view asociados, std::size_t relleno) {
    return DescifradoLigado(clave).abrir(blob, asociados, relleno);
}

bool iguales_constante(std::string_view a, std::string_view b) noexcept {
    // A difference in length returns at once, so only the contents are compared in constant time,
    // not the length hidden.
    if (a.size() != b.size())
        return false;
    // An empty view may hold a null pointer, which is kept away from the memory comparison.
    if (a.empty())
        return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace zunvela
