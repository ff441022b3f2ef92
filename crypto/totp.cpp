#include "crypto/totp.hpp"

#include <array>
#include <stdexcept>
#include <utility>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace zunvela {

namespace {

constexpr std::string_view ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view ESQUEMA = "otpauth://";
// The smallest secret services hand out (80 bits, 16 Base32 characters); anything shorter is a bad paste.
constexpr std::size_t MIN_CLAVE = 10;

char mayuscula(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool iguales_sin_caja(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (mayuscula(a[i]) != mayuscula(b[i]))
            return false;
    return true;
}

std::string_view recortar(std::string_view s) {
    constexpr std::string_view blancos = " \t\r\n";
    const auto i = s.find_first_not_of(blancos);
    if (i == std::string_view::npos)
        return {};
    return s.substr(i, s.find_last_not_of(blancos) - i + 1);
}

int valor_hex(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = mayuscula(c);
    return c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// %XX decoded; in a query value "+" is a space too, as forms write it. A broken escape stays as it is.
std::string sin_escapes(std::string_view s, bool consulta) {
    std::string r;
    r.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 && valor_hex(s[i + 2]) >= 0) {
            r.push_back(static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2])));
            i += 2;
        } else if (consulta && s[i] == '+') {
            r.push_back(' ');
        } else {
            r.push_back(s[i]);
        }
    }
    return r;
}

std::string con_escapes(std::string_view s) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string r;
    for (const char c : s) {
        const auto u = static_cast<unsigned char>(c);
        const bool libre = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (libre) {
            r.push_back(c);
        } else {
            r.push_back('%');
            r.push_back(HEX[u >> 4]);
            r.push_back(HEX[u & 0xF]);
        }
    }
    return r;
}

const char* nombre_digest(AlgoritmoTotp a) {
    switch (a) {
    case AlgoritmoTotp::sha256:
        return "SHA256";
    case AlgoritmoTotp::sha512:
        return "SHA512";
    case AlgoritmoTotp::sha1:
        break;
    }
    return "SHA1";
}

LecturaTotp fallo(std::string texto) {
    return {std::nullopt, std::move(texto)};
}

// The secret of a URI or of a bare text, with its own refusals.
std::optional<std::string> poner_clave(Totp& t, std::string_view texto) {
    auto clave = de_base32(texto);
    if (!clave)
        return "El secreto solo puede tener letras de la A a la Z y cifras del 2 al 7.";
    if (clave->empty())
        return "Falta el secreto del código.";
    if (clave->size() < MIN_CLAVE)
        return "El secreto es demasiado corto: tiene que tener al menos 16 caracteres.";
    t.clave = std::move(*clave);
    return std::nullopt;
}

LecturaTotp leer_uri(std::string_view uri) {
    std::string_view resto = uri.substr(ESQUEMA.size());
    const auto barra = resto.find('/');
    const std::string_view tipo = resto.substr(0, barra);
    if (iguales_sin_caja(tipo, "hotp"))
        return fallo("Solo se admiten códigos por tiempo (TOTP), no por contador (HOTP).");
    if (!iguales_sin_caja(tipo, "totp") || barra == std::string_view::npos)
        return fallo("El enlace no es de un código por tiempo: tiene que empezar por otpauth://totp/.");
    resto.remove_prefix(barra + 1);
    const auto pregunta = resto.find('?');
    Totp t;
    const std::string etiqueta = sin_escapes(resto.substr(0, pregunta), false);
    if (const auto dos_puntos = etiqueta.find(':'); dos_puntos != std::string::npos) {
        t.emisor = std::string(recortar(std::string_view(etiqueta).substr(0, dos_puntos)));
        t.cuenta = std::string(recortar(std::string_view(etiqueta).substr(dos_puntos + 1)));
    } else {
        t.cuenta = etiqueta;
    }
    bool con_clave = false;
    std::string_view consulta = pregunta == std::string_view::npos ? "" : resto.substr(pregunta + 1);
    while (!consulta.empty()) {
        const auto amp = consulta.find('&');
        const std::string_view par = consulta.substr(0, amp);
        consulta = amp == std::string_view::npos ? "" : consulta.substr(amp + 1);
        const auto igual = par.find('=');
        const std::string_view nombre = par.substr(0, igual);
        std::string valor = sin_escapes(igual == std::string_view::npos ? "" : par.substr(igual + 1), true);
        std::optional<std::string> error;
        if (iguales_sin_caja(nombre, "secret")) {
            error = poner_clave(t, valor);
            con_clave = true;
        } else if (iguales_sin_caja(nombre, "issuer")) {
            t.emisor = valor;
        } else if (iguales_sin_caja(nombre, "algorithm")) {
            if (iguales_sin_caja(valor, "SHA1") || iguales_sin_caja(valor, "SHA-1"))
                t.algoritmo = AlgoritmoTotp::sha1;
            else if (iguales_sin_caja(valor, "SHA256") || iguales_sin_caja(valor, "SHA-256"))
                t.algoritmo = AlgoritmoTotp::sha256;
            else if (iguales_sin_caja(valor, "SHA512") || iguales_sin_caja(valor, "SHA-512"))
                t.algoritmo = AlgoritmoTotp::sha512;
            else
                error = "El algoritmo del código tiene que ser SHA1, SHA256 o SHA512.";
        } else if (iguales_sin_caja(nombre, "digits")) {
            if (valor == "6" || valor == "8")
                t.digitos = valor[0] - '0';
            else
                error = "El código tiene que tener 6 u 8 cifras.";
        } else if (iguales_sin_caja(nombre, "period")) {
            if (valor == "30" || valor == "60")
                t.periodo = std::chrono::seconds(valor == "30" ? 30 : 60);
            else
                error = "El código tiene que cambiar cada 30 o cada 60 segundos.";
        }
        borrar(valor);
        if (error)
            return fallo(std::move(*error));
    }
    if (!con_clave)
        return fallo("Al enlace le falta el secreto (secret=…).");
    return {std::move(t), {}};
}

} // namespace

std::string base32(std::span<const unsigned char> datos) {
    std::string r;
    r.reserve((datos.size() * 8 + 4) / 5);
    unsigned int acumulado = 0;
    int bits = 0;
    for (const unsigned char b : datos) {
        acumulado = (acumulado << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            r.push_back(ALFABETO[(acumulado >> bits) & 0x1F]);
        }
    }
    if (bits > 0)
        r.push_back(ALFABETO[(acumulado << (5 - bits)) & 0x1F]);
    return r;
}

std::optional<Secreto> de_base32(std::string_view texto) {
    Secreto r;
    r.reserve(texto.size() * 5 / 8);
    unsigned int acumulado = 0;
    int bits = 0;
    bool relleno = false;
    for (const char c : texto) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '-')
            continue;
        if (c == '=') {
            relleno = true;
            continue;
        }
        const auto pos = ALFABETO.find(mayuscula(c));
        // Nothing but padding after padding.
        if (pos == std::string_view::npos || relleno) {
            OPENSSL_cleanse(&acumulado, sizeof acumulado);
            return std::nullopt;
        }
        acumulado = ((acumulado << 5) | static_cast<unsigned int>(pos)) & 0xFFF;
        bits += 5;
        if (bits >= 8) {
            bits -= 8;
            r.push_back(static_cast<unsigned char>(acumulado >> bits));
        }
    }
    OPENSSL_cleanse(&acumulado, sizeof acumulado);
    return r;
}

LecturaTotp leer_totp(std::string_view texto) {
    texto = recortar(texto);
    if (texto.empty())
        return fallo("Falta el secreto del código.");
    if (texto.size() >= ESQUEMA.size() && iguales_sin_caja(texto.substr(0, ESQUEMA.size()), ESQUEMA))
        return leer_uri(texto);
    if (texto.find("://") != std::string_view::npos)
        return fallo("No es un enlace otpauth://totp/ ni un secreto en Base32.");
    Totp t;
    if (auto error = poner_clave(t, texto))
        return fallo(std::move(*error));
    return {std::move(t), {}};
}

std::string uri_totp(const Totp& t) {
    // "Emisor:cuenta", the colon as it is and each side escaped.
    const std::string etiqueta = t.emisor.empty() || t.cuenta.empty()
                                     ? con_escapes(t.emisor + t.cuenta)
                                     : con_escapes(t.emisor) + ":" + con_escapes(t.cuenta);
    std::string r = std::string(ESQUEMA) + "totp/" + etiqueta + "?secret=" + base32(t.clave);
    if (!t.emisor.empty())
        r += "&issuer=" + con_escapes(t.emisor);
    if (t.algoritmo != AlgoritmoTotp::sha1)
        r += std::string("&algorithm=") + nombre_digest(t.algoritmo);
    if (t.digitos != 6)
        r += "&digits=" + std::to_string(t.digitos);
    if (t.periodo != std::chrono::seconds(30))
        r += "&period=" + std::to_string(t.periodo.count());
    return r;
}

std::string codigo_hotp(std::span<const unsigned char> clave, std::uint64_t contador, AlgoritmoTotp algoritmo,
                        int digitos) {
    if (digitos < 1 || digitos > 9)
        throw std::invalid_argument("cifras del código fuera de 1..9");
    std::array<unsigned char, 8> mensaje{};
    for (int i = 7; i >= 0; --i) {
        mensaje[static_cast<std::size_t>(i)] = static_cast<unsigned char>(contador & 0xFF);
        contador >>= 8;
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    std::size_t largo = 0;
    // A one-byte stand-in for an empty key: OpenSSL refuses a null one, and HMAC pads keys with zeros anyway.
    static constexpr unsigned char CERO = 0;
    const void* k = clave.empty() ? &CERO : clave.data();
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, nombre_digest(algoritmo), nullptr, k,
                   clave.empty() ? 1 : clave.size(), mensaje.data(), mensaje.size(), mac.data(), mac.size(),
                   &largo) ||
        largo < 20)
        throw std::runtime_error("HMAC del código de un solo uso ha fallado");
    // RFC 4226 §5.3, dynamic truncation.
    const std::size_t desde = mac[largo - 1] & 0x0F;
    std::uint32_t binario = (static_cast<std::uint32_t>(mac[desde] & 0x7F) << 24) |
                            (static_cast<std::uint32_t>(mac[desde + 1]) << 16) |
                            (static_cast<std::uint32_t>(mac[desde + 2]) << 8) | mac[desde + 3];
    OPENSSL_cleanse(mac.data(), mac.size());
    std::uint32_t modulo = 1;
    for (int i = 0; i < digitos; ++i)
        modulo *= 10;
    std::string r = std::to_string(binario % modulo);
    return std::string(static_cast<std::size_t>(digitos) - r.size(), '0') + r;
}

namespace {

// Seconds since the epoch; before it (a clock set far back) counts as the epoch.
std::int64_t segundos_unix(std::chrono::system_clock::time_point t) {
    const auto s = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

} // namespace

std::string codigo_totp(const Totp& t, std::chrono::system_clock::time_point ahora) {
    const auto contador = static_cast<std::uint64_t>(segundos_unix(ahora) / t.periodo.count());
    return codigo_hotp(t.clave, contador, t.algoritmo, t.digitos);
}

int segundos_restantes(const Totp& t, std::chrono::system_clock::time_point ahora) {
    const std::int64_t p = t.periodo.count();
    return static_cast<int>(p - segundos_unix(ahora) % p);
}

} // namespace zunvela
