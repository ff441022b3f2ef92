#include "crypto/base64.hpp"

#include <climits>

#include <openssl/evp.h>

namespace zunvela {

namespace {

bool del_alfabeto(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/' || c == '=';
}

} // namespace

std::string _b64e(std::span<const unsigned char> datos) {
    if (datos.empty())
        return {};
    if (datos.size() > static_cast<std::size_t>(INT_MAX / 4 * 3))
        throw std::length_error("datos demasiado largos para Base64");
    const std::size_t largo = (datos.size() + 2) / 3 * 4;
    std::string texto(largo + 1, '\0'); // EVP_EncodeBlock writes a terminating NUL
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(texto.data()), datos.data(),
                                  static_cast<int>(datos.size()));
    texto.resize(static_cast<std::size_t>(n));
    return texto;
}

namespace {

// "=" may only close the text, once or twice; the padding's length, or npos when it is misplaced.
std::size_t relleno_de(std::string_view limpio) {
    const std::size_t primer_igual = limpio.find('=');
    if (primer_igual == std::string_view::npos)
        return 0;
    const std::size_t relleno = limpio.size() - primer_igual;
    if (relleno > 2 || limpio.find_first_not_of('=', primer_igual) != std::string_view::npos)
        return std::string_view::npos;
    return relleno;
}

// Decodes text of the alphabet only, a multiple of four long; false when EVP_DecodeBlock refuses it.
bool decodificar(std::string_view limpio, Bytes& bytes) {
    bytes.resize(limpio.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(limpio.data()),
                                  static_cast<int>(limpio.size()));
    return n >= 0 && static_cast<std::size_t>(n) == bytes.size();
}

} // namespace

Bytes _b64d(std::string_view texto) {
    // Sealed blobs have no line breaks: decoded in place, without the filtered copy. EVP_DecodeBlock refuses
    // any character inside that is not of the alphabet and only trims at the ends, which are checked here.
    if (!texto.empty() && texto.size() % 4 == 0 && texto.size() <= static_cast<std::size_t>(INT_MAX) &&
        texto.front() != '=' && del_alfabeto(texto.front()) && del_alfabeto(texto.back())) {
        const std::size_t relleno = relleno_de(texto);
        Bytes bytes;
        if (relleno != std::string_view::npos && decodificar(texto, bytes)) {
            bytes.resize(bytes.size() - relleno);
            return bytes;
        }
    }

    std::string limpio;
    limpio.reserve(texto.size());
    for (char c : texto)
        if (del_alfabeto(c))
            limpio.push_back(c);

    if (limpio.size() % 4 != 0)
        throw ErrorBase64("Base64 de longitud incorrecta");
    if (limpio.empty())
        return {};
    if (limpio.size() > static_cast<std::size_t>(INT_MAX))
        throw ErrorBase64("Base64 demasiado largo");
    const std::size_t relleno = relleno_de(limpio);
    if (relleno == std::string_view::npos)
        throw ErrorBase64("relleno Base64 incorrecto");
    Bytes bytes;
    if (!decodificar(limpio, bytes))
        throw ErrorBase64("Base64 no válido");
    // EVP_DecodeBlock decodes the padding as zero bytes.
    bytes.resize(bytes.size() - relleno);
    return bytes;
}

} // namespace zunvela
