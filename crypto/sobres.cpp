#include "crypto/sobres.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"

namespace zunvela {

namespace {

// A refusal by OpenSSL: short of memory is not bad data, and must not read as a wrap that does not open.
[[noreturn]] void rechazo(const char* motivo) {
    exigir_memoria();
    throw std::invalid_argument(motivo);
}

struct LiberarClave {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
using Clave = std::unique_ptr<EVP_PKEY, LiberarClave>;
struct LiberarContexto {
    void operator()(EVP_PKEY_CTX* c) const noexcept { EVP_PKEY_CTX_free(c); }
};
using Contexto = std::unique_ptr<EVP_PKEY_CTX, LiberarContexto>;

Clave privada_de(std::span<const unsigned char> privada) {
    if (privada.size() != LARGO_X25519)
        throw std::invalid_argument("clave privada de tamaño incorrecto");
    Clave k(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privada.data(), privada.size()));
    // Any 32 bytes are an X25519 key: a failure here is OpenSSL's.
    if (!k)
        throw std::runtime_error("no se pudo leer la clave privada");
    return k;
}

Bytes publica_cruda(EVP_PKEY* k) {
    Bytes p(LARGO_X25519);
    std::size_t n = p.size();
    if (EVP_PKEY_get_raw_public_key(k, p.data(), &n) != 1 || n != LARGO_X25519)
        throw std::runtime_error("no se pudo leer la clave pública");
    return p;
}

Secreto secreto_compartido(EVP_PKEY* propia, std::span<const unsigned char> publica_otra) {
    if (publica_otra.size() != LARGO_X25519)
        throw std::invalid_argument("clave pública de tamaño incorrecto");
    const Clave otra(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, publica_otra.data(), publica_otra.size()));
    const Contexto ctx(otra ? EVP_PKEY_CTX_new(propia, nullptr) : nullptr);
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1) {
        exigir_memoria();
        throw std::runtime_error("no se pudo preparar el acuerdo de claves");
    }
    Secreto s(LARGO_X25519);
    std::size_t n = s.size();
    // OpenSSL refuses a peer key of low order (an all-zero shared secret): the data's fault.
    if (EVP_PKEY_derive_set_peer(ctx.get(), otra.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), s.data(), &n) != 1 || n != LARGO_X25519)
        rechazo("no se pudo acordar la clave");
    return s;
}

Secreto hkdf(std::span<const unsigned char> secreto, std::span<const unsigned char> salt,
             std::string_view info) {
    struct LiberarKdf {
        void operator()(EVP_KDF* k) const noexcept { EVP_KDF_free(k); }
    };
    struct LiberarKdfCtx {
        void operator()(EVP_KDF_CTX* c) const noexcept { EVP_KDF_CTX_free(c); }
    };
    // Fetched once: the lookup costs more than the derivation.
    static const std::unique_ptr<EVP_KDF, LiberarKdf> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    const std::unique_ptr<EVP_KDF_CTX, LiberarKdfCtx> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        throw std::runtime_error("HKDF no disponible");
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(secreto.data()),
                                          secreto.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<unsigned char*>(salt.data()),
                                          salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end()};
    Secreto clave(LARGO_CLAVE);
    if (EVP_KDF_derive(ctx.get(), clave.data(), clave.size(), params) != 1)
        throw std::runtime_error("no se pudo derivar la clave");
    return clave;
}

std::string texto_destino(const DestinoSobre& d) {
    const std::string version = std::to_string(d.version);
    return texto_ligado({"zunvela-sobre-1", d.proposito, d.conjunto, version, d.lector});
}

Bytes sal_de(std::span<const unsigned char> efimera, std::span<const unsigned char> lector) {
    Bytes sal(efimera.begin(), efimera.end());
    sal.insert(sal.end(), lector.begin(), lector.end());
    return sal;
}

} // namespace

std::string texto_ligado(std::initializer_list<std::string_view> piezas) {
    std::string t;
    for (const std::string_view p : piezas) {
        t += std::to_string(p.size());
        t += ':';
        t += p;
    }
    return t;
}

ParClaves par_nuevo() {
    const Contexto ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* crudo = nullptr;
    if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &crudo) != 1)
        throw std::runtime_error("no se pudo crear el par de claves");
    const Clave k(crudo);
    ParClaves par;
    par.privada.resize(LARGO_X25519);
    std::size_t n = par.privada.size();
    if (EVP_PKEY_get_raw_private_key(k.get(), par.privada.data(), &n) != 1 || n != LARGO_X25519)
        throw std::runtime_error("no se pudo leer la clave privada");
    par.publica = publica_cruda(k.get());
    return par;
}

Bytes publica_de(std::span<const unsigned char> privada) {
    return publica_cruda(privada_de(privada).get());
}

std::string envolver_a(std::span<const unsigned char> publica, std::span<const unsigned char> clave,
                       const DestinoSobre& destino) {
    if (clave.size() != LARGO_CLAVE)
        throw std::invalid_argument("la clave debe tener 32 bytes");
    const ParClaves efimera = par_nuevo();
    const Secreto compartido = secreto_compartido(privada_de(efimera.privada).get(), publica);
    const std::string info = texto_destino(destino);
    const Secreto kek = hkdf(compartido, sal_de(efimera.publica, publica), info);
    Bytes sobre = efimera.publica;
    const Bytes sellado = _b64d(cifrar_ligado(kek, clave, info));
    sobre.insert(sobre.end(), sellado.begin(), sellado.end());
    return _b64e(sobre);
}

Secreto abrir_sobre(std::span<const unsigned char> privada, std::string_view sobre,
                    const DestinoSobre& destino) {
    try {
        const Bytes crudo = _b64d(sobre);
        if (crudo.size() != LARGO_X25519 + LARGO_NONCE + LARGO_CLAVE + LARGO_TAG)
            throw ErrorDescifrado();
        const std::span<const unsigned char> efimera(crudo.data(), LARGO_X25519);
        const Clave propia = privada_de(privada);
        const Secreto compartido = secreto_compartido(propia.get(), efimera);
        const std::string info = texto_destino(destino);
        const Secreto kek = hkdf(compartido, sal_de(efimera, publica_cruda(propia.get())), info);
        Secreto clave = descifrar_ligado(kek, _b64e(std::span(crudo).subspan(LARGO_X25519)), info);
        if (clave.size() != LARGO_CLAVE)
            throw ErrorDescifrado();
        return clave;
    } catch (const ErrorBase64&) {
        throw ErrorDescifrado();
    } catch (const std::invalid_argument&) {
        throw ErrorDescifrado();
    }
}

} // namespace zunvela
