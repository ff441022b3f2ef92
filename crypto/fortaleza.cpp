#include "crypto/fortaleza.hpp"

#include <algorithm>
#include <vector>

#include <openssl/crypto.h>
#include <unicode/uchar.h>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"

namespace zunvela {

namespace {

int tipo_numerico(UChar32 c) {
    return u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
}

bool es_minuscula(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_LOWERCASE);
}
bool es_mayuscula(UChar32 c) {
    return u_hasBinaryProperty(c, UCHAR_UPPERCASE);
}
// Superscript two counts as a digit here, but ½ has the plain numeric type and falls in neither
// this class nor es_otro. An uncased letter such as 漢 adds no class at all.
bool es_digito(UChar32 c) {
    const int t = tipo_numerico(c);
    return t == U_NT_DECIMAL || t == U_NT_DIGIT;
}
// Neither a letter nor any kind of number.
bool es_otro(UChar32 c) {
    return (U_GET_GC_MASK(c) & U_GC_L_MASK) == 0 && tipo_numerico(c) == U_NT_NONE;
}

Fortaleza nivel(int puntos) {
    if (puntos < 40)
        return {puntos, "Débil", NivelFortaleza::debil};
    if (puntos < 70)
        return {puntos, "Media", NivelFortaleza::media};
    return {puntos, "Fuerte", NivelFortaleza::fuerte};
}

} // namespace

Fortaleza fortaleza(std::string_view pwd) {
    if (pwd.empty())
        return {0, "Vacía", NivelFortaleza::vacia};

    // The password's code points are wiped when done, like any other copy of a password.
    std::vector<char32_t, AsignadorLimpio<char32_t>> codigos;
    {
        std::u32string decodificado = texto::a_codigos(pwd);
        codigos.assign(decodificado.begin(), decodificado.end());
        OPENSSL_cleanse(decodificado.data(), decodificado.size() * sizeof(char32_t));
    }
    const auto largo = static_cast<long long>(codigos.size());

    bool minus = false, mayus = false, digito = false, otro = false;
    for (char32_t cp : codigos) {
        const auto c = static_cast<UChar32>(cp);
        minus = minus || es_minuscula(c);
        mayus = mayus || es_mayuscula(c);
        digito = digito || es_digito(c);
        otro = otro || es_otro(c);
    }
    const int clases = int{minus} + int{mayus} + int{digito} + int{otro};

    int puntos = static_cast<int>(std::min(4 * largo, 40LL)) + 15 * clases;
    if (largo < 8)
        puntos = std::min(puntos, 25);
    std::sort(codigos.begin(), codigos.end());
    if (std::unique(codigos.begin(), codigos.end()) - codigos.begin() <= 2)
        puntos = std::min(puntos, 15);
    return nivel(std::min(puntos, 100));
}

} // namespace zunvela
