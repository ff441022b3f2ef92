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

Bytes _b64d(std::string_view texto) {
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

    // "=" may only close the text, once or twice.
    const std::size_t primer_igual = limpio.find('=');
    std::size_t relleno = 0;
    if (primer_igual != std::string::npos) {
        relleno = limpio.size() - primer_igual;
        if (relleno > 2 || limpio.find_first_not_of('=', primer_igual) != std::string::npos)
            throw ErrorBase64("relleno Base64 incorrecto");
    }

    Bytes bytes(limpio.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(limpio.data()),
                                  static_cast<int>(limpio.size()));
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size())
        throw ErrorBase64("Base64 no válido");
    // EVP_DecodeBlock decodes the padding as zero bytes.
    bytes.resize(bytes.size() - relleno);
    return bytes;
}

} // namespace zunvela
