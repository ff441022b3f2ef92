#include "store/claves_usuario.hpp"

#include <array>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "crypto/sobres.hpp"

namespace zunvela {

namespace {

std::string ligado_privada(const std::string& nombre) {
    return texto_ligado({"zunvela-privada-1", nombre});
}

DestinoSobre destino_boveda(const std::string& nombre, std::uint64_t generacion) {
    return {.proposito = "boveda", .conjunto = "", .version = generacion, .lector = nombre};
}

std::string aval(const RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> clave) {
    const std::string texto =
        texto_ligado({"zunvela-aval-1", nombre, vista_de(r, M_PUBLICA), vista_de(r, "creado")});
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    std::size_t largo = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, clave.data(), clave.size(),
                   reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), mac.data(), mac.size(),
                   &largo))
        throw std::runtime_error("HMAC del aval ha fallado");
    return _b64e(std::span<const unsigned char>(mac.data(), largo));
}

} // namespace

std::optional<Bytes> publica_de_usuario(const RegistroUsuario& r) {
    const std::string_view texto = vista_de(r, M_PUBLICA);
    if (texto.empty())
        return std::nullopt;
    try {
        Bytes b = _b64d(texto);
        if (b.size() == LARGO_X25519)
            return b;
    } catch (const ErrorBase64&) {
    }
    return std::nullopt;
}

void resellar_privada(RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> kek,
                      std::span<const unsigned char> privada) {
    r[M_PUBLICA] = _b64e(publica_de(privada));
    r[M_PRIVADA] = cifrar_ligado(kek, privada, ligado_privada(nombre));
}

Secreto dar_par(RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> kek,
                std::span<const unsigned char> clave_boveda, std::uint64_t generacion) {
    ParClaves par = par_nuevo();
    resellar_privada(r, nombre, kek, par.privada);
    envolver_boveda(r, nombre, clave_boveda, generacion);
    return std::move(par.privada);
}

bool envolver_boveda(RegistroUsuario& r, const std::string& nombre,
                     std::span<const unsigned char> clave_boveda, std::uint64_t generacion) {
    const auto publica = publica_de_usuario(r);
    if (!publica)
        return false;
    r[M_SOBRE_BOVEDA] = envolver_a(*publica, clave_boveda, destino_boveda(nombre, generacion));
    r[M_GENERACION_SOBRE] = generacion;
    r[M_AVAL] = aval(r, nombre, clave_boveda);
    return true;
}

std::uint64_t generacion_sobre(const RegistroUsuario& r) {
    const auto it = r.find(M_GENERACION_SOBRE);
    return it != r.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

bool avalado_por(const RegistroUsuario& r, const std::string& nombre, std::span<const unsigned char> clave) {
    const std::string_view dado = vista_de(r, M_AVAL);
    if (dado.empty())
        return false;
    const std::string debido = aval(r, nombre, clave);
    return dado.size() == debido.size() && CRYPTO_memcmp(dado.data(), debido.data(), dado.size()) == 0;
}

std::optional<Secreto> abrir_privada(const RegistroUsuario& r, const std::string& nombre,
                                     std::span<const unsigned char> kek) {
    const std::string_view sellada = vista_de(r, M_PRIVADA);
    const auto publica = publica_de_usuario(r);
    if (sellada.empty() && !publica)
        return std::nullopt;
    if (!publica)
        throw ErrorDescifrado();
    Secreto privada = descifrar_ligado(kek, sellada, ligado_privada(nombre));
    // A public key swapped in the file would have others wrap keys to someone else.
    try {
        if (publica_de(privada) != *publica)
            throw ErrorDescifrado();
    } catch (const std::invalid_argument&) {
        throw ErrorDescifrado();
    }
    return privada;
}

std::optional<Secreto> abrir_boveda_publica(const RegistroUsuario& r, const std::string& nombre,
                                            std::span<const unsigned char> privada) {
    const std::string_view sobre = vista_de(r, M_SOBRE_BOVEDA);
    if (sobre.empty())
        return std::nullopt;
    try {
        return abrir_sobre(privada, sobre, destino_boveda(nombre, generacion_sobre(r)));
    } catch (const ErrorDescifrado&) {
        return std::nullopt;
    }
}

} // namespace zunvela
