#include "crypto/texto.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <stdexcept>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

namespace zunvela::texto {

namespace {

constexpr UChar32 SUSTITUTO = 0xFFFD;

// Calls fn(code point, first byte, byte past the end) for each character; invalid sequences give U+FFFD.
template <typename Fn> void recorrer(std::string_view utf8, Fn fn) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    const auto largo = static_cast<int64_t>(utf8.size());
    int64_t i = 0;
    while (i < largo) {
        const int64_t inicio = i;
        UChar32 c;
        // Moves i past at least one byte even on a malformed sequence, so the loop ends; c is then
        // negative and the callback gets the substitute with the range of the bad bytes.
        U8_NEXT(s, i, largo, c);
        fn(c < 0 ? SUSTITUTO : c, inicio, i);
    }
}

// ICU takes int32_t lengths, and one UTF-16 unit can become three UTF-8 bytes, hence the division.
void comprobar_largo(std::size_t n) {
    if (n > static_cast<std::size_t>(INT32_MAX / 3))
        throw std::length_error("texto demasiado largo");
}

} // namespace

std::u32string a_codigos(std::string_view utf8) {
    std::u32string codigos;
    // There are never more code points than bytes, so the string does not reallocate while it
    // fills. fortaleza() wipes only the final buffer and relies on no earlier one having been
    // freed with part of a password in it.
    codigos.reserve(utf8.size());
    recorrer(utf8, [&](UChar32 c, int64_t, int64_t) { codigos.push_back(static_cast<char32_t>(c)); });
    return codigos;
}

std::string a_utf8(std::u32string_view codigos) {
    std::string utf8;
    utf8.reserve(codigos.size());
    for (char32_t cp : codigos) {
        auto c = static_cast<UChar32>(cp);
        // Neither kind of value has a valid UTF-8 form, and U8_APPEND_UNSAFE does not check, so
        // the replacement has to come first.
        if (cp > 0x10FFFF || U_IS_SURROGATE(c))
            c = SUSTITUTO;
        uint8_t buf[U8_MAX_LENGTH];
        int32_t n = 0;
        U8_APPEND_UNSAFE(buf, n, c);
        utf8.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
    }
    return utf8;
}

std::size_t longitud(std::string_view utf8) {
    std::size_t n = 0;
    recorrer(utf8, [&](UChar32, int64_t, int64_t) { ++n; });
    return n;
}

std::string recortar(std::string_view utf8) {
    // A negative start means that only white space has been seen. The end follows the last other
    // character, so inner spaces stay: "  a b " gives 2 and 5, hence "a b". The result is cut from
    // the original bytes, which leaves invalid sequences inside it as they were.
    int64_t desde = -1;
    int64_t hasta = 0;
    recorrer(utf8, [&](UChar32 c, int64_t inicio, int64_t fin) {
        if (u_isUWhiteSpace(c))
            return;
        if (desde < 0)
            desde = inicio;
        hasta = fin;
    });
    if (desde < 0)
        return {};
    return std::string(utf8.substr(static_cast<std::size_t>(desde), static_cast<std::size_t>(hasta - desde)));
}

std::string minusculas(std::string_view utf8) {
    if (utf8.empty())
        return {};
    // For ASCII the Unicode mapping is exactly A-Z to a-z; the list filters thousands of such texts a
    // keystroke.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        std::string r(utf8);
        for (char& c : r)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return r;
    }
    comprobar_largo(utf8.size());

    UErrorCode err = U_ZERO_ERROR;
    // UTF-16 never needs more units than UTF-8 has bytes (four bytes become two units), so this
    // size is enough and is cut down afterwards.
    std::u16string origen(utf8.size(), u'\0');
    int32_t largo_origen = 0;
    u_strFromUTF8WithSub(origen.data(), static_cast<int32_t>(origen.size()), &largo_origen, utf8.data(),
                         static_cast<int32_t>(utf8.size()), SUSTITUTO, nullptr, &err);
    if (U_FAILURE(err))
        throw std::runtime_error("texto UTF-8 no convertible");
    origen.resize(static_cast<std::size_t>(largo_origen));

    // Lower-casing can grow the text (İ becomes two code units); retry once with the size ICU asks for.
    std::u16string destino(origen.size(), u'\0');
    for (int intento = 0; intento < 2; ++intento) {
        err = U_ZERO_ERROR;
        const int32_t n = u_strToLower(destino.data(), static_cast<int32_t>(destino.size()), origen.data(),
                                       static_cast<int32_t>(origen.size()), "", &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            destino.assign(static_cast<std::size_t>(n), u'\0');
            continue;
        }
        if (U_FAILURE(err))
            throw std::runtime_error("no se pudo pasar a minúsculas");
        // A result that exactly fills the buffer only raises a not-terminated warning, which
        // U_FAILURE does not count.
        destino.resize(static_cast<std::size_t>(n));
        break;
    }
    // Reached with an error only if the second attempt overflowed as well.
    if (U_FAILURE(err))
        throw std::runtime_error("no se pudo pasar a minúsculas");

    err = U_ZERO_ERROR;
    int32_t largo_utf8 = 0;
    // Measuring pass: with no buffer, an overflow error is the expected answer and largo_utf8
    // holds the size.
    u_strToUTF8(nullptr, 0, &largo_utf8, destino.data(), static_cast<int32_t>(destino.size()), &err);
    if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err))
        throw std::runtime_error("no se pudo pasar a minúsculas");
    std::string resultado(static_cast<std::size_t>(largo_utf8), '\0');
    // ICU functions return at once when err already holds a failure, so the overflow from
    // measuring must be cleared.
    err = U_ZERO_ERROR;
    u_strToUTF8(resultado.data(), largo_utf8, nullptr, destino.data(), static_cast<int32_t>(destino.size()),
                &err);
    if (U_FAILURE(err))
        throw std::runtime_error("no se pudo pasar a minúsculas");
    return resultado;
}

std::string clave_orden(std::string_view utf8) {
    // A collator serves one thread at a time: each thread opens its own, once.
    struct Cotejador {
        UCollator* c = nullptr;
        Cotejador() {
            UErrorCode err = U_ZERO_ERROR;
            c = ucol_open("es", &err);
            if (U_FAILURE(err))
                throw std::runtime_error("no se pudo preparar el orden alfabético");
            ucol_setStrength(c, UCOL_PRIMARY);
        }
        ~Cotejador() { ucol_close(c); }
        Cotejador(const Cotejador&) = delete;
        Cotejador& operator=(const Cotejador&) = delete;
    };
    thread_local const Cotejador cotejador;

    // Buffers kept per thread: a list sorts its rows by the thousand.
    thread_local std::u16string origen;
    thread_local std::string clave;
    origen.resize(utf8.size());
    int32_t largo = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(origen.data(), static_cast<int32_t>(origen.size()), &largo, utf8.data(),
                         static_cast<int32_t>(utf8.size()), SUSTITUTO, nullptr, &err);
    if (U_FAILURE(err))
        throw std::runtime_error("texto UTF-8 no convertible");
    if (clave.size() < utf8.size() + 16)
        clave.resize(utf8.size() + 16);
    for (int intento = 0; intento < 2; ++intento) {
        const int32_t n =
            ucol_getSortKey(cotejador.c, origen.data(), largo, reinterpret_cast<uint8_t*>(clave.data()),
                            static_cast<int32_t>(clave.size()));
        if (n <= static_cast<int32_t>(clave.size()))
            return std::string(clave.data(), n > 0 ? static_cast<std::size_t>(n) - 1 : 0); // no closing zero
        clave.resize(static_cast<std::size_t>(n));
    }
    throw std::runtime_error("no se pudo ordenar el texto");
}

void ordenar(std::vector<std::string>& textos) {
    std::vector<std::pair<std::string, std::string>> con_clave;
    con_clave.reserve(textos.size());
    for (std::string& t : textos)
        con_clave.emplace_back(clave_orden(t), std::move(t));
    std::stable_sort(con_clave.begin(), con_clave.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < textos.size(); ++i)
        textos[i] = std::move(con_clave[i].second);
}

} // namespace zunvela::texto
