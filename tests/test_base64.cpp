#include "crypto/base64.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "bytes_prueba.hpp"
#include "crypto/cifrado.hpp"

namespace zunvela {
namespace {

using pruebas::bytes_de;

struct Vector {
    std::string_view claro;
    std::string_view base64;
};

// RFC 4648, section 10.
constexpr Vector RFC4648[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
};

TEST(Base64, VectoresRfc4648) {
    for (const auto& v : RFC4648) {
        SCOPED_TRACE(std::string(v.claro));
        EXPECT_EQ(_b64e(bytes_de(v.claro)), v.base64);
        EXPECT_EQ(_b64d(v.base64), bytes_de(v.claro));
    }
}

TEST(Base64, IdaYVueltaConservaCerosFinales) {
    // Trailing zero bytes must survive: only the padding may be dropped after decoding.
    for (std::size_t n = 0; n <= 70; ++n) {
        SCOPED_TRACE(n);
        Bytes datos = bytes_aleatorios(n);
        // OpenSSL decodes a padding character as zero bits, and at most two of them end a text.
        // With the last two bytes zeroed, a decoder that trims zeros instead of counting the
        // padding loses data here.
        if (n > 0)
            datos.back() = 0;
        if (n > 1)
            datos[n - 2] = 0;
        const std::string texto = _b64e(datos);
        // Each started group of three bytes takes four characters: n = 4 gives 6 / 3 * 4 = 8, and
        // n = 0 gives 2 / 3 * 4 = 0.
        EXPECT_EQ(texto.size(), (n + 2) / 3 * 4);
        EXPECT_EQ(
            texto.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
        EXPECT_EQ(_b64d(texto), datos);
    }
}

TEST(Base64, TodosLosValoresDeByte) {
    Bytes datos(256);
    for (int i = 0; i < 256; ++i)
        datos[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i);
    EXPECT_EQ(_b64d(_b64e(datos)), datos);
}

TEST(Base64, SaltaCaracteresFueraDelAlfabeto) {
    EXPECT_EQ(_b64d("Zm9v\nYmFy\r\n"), bytes_de("foobar"));
    EXPECT_EQ(_b64d(" Zm9v\tYmE=\n"), bytes_de("fooba"));
    EXPECT_EQ(_b64d("Z\nm\r8\n="), bytes_de("fo"));
    // The URL alphabet's - and _ count as strays, not as digits 62 and 63, so Zm9v is what
    // remains.
    EXPECT_EQ(_b64d("Zm-9v_"), bytes_de("foo"));
    EXPECT_EQ(_b64d("\r\n \t"), Bytes{});
}

TEST(Base64, RechazaLongitudORellenoIncorrectos) {
    constexpr std::string_view malos[] = {
        "Zm9",       // not a multiple of 4
        "Zg=",       // padding short
        "Zm9vY",     // one stray character
        "Zm9v=",     // padding after a full block
        "Z===",      // three "="
        "====",      // nothing but padding
        "Zg=a",      // "=" inside the last block
        "Zg==Zm8=",  // "=" before the end
        "=Zm9",      // "=" at the start
        "Zm9\nv=\n", // filtered length 5
    };
    for (std::string_view m : malos) {
        SCOPED_TRACE(std::string(m));
        EXPECT_THROW(_b64d(m), ErrorBase64);
    }
}

} // namespace
} // namespace zunvela

namespace zunvela {
namespace {

// Decoding as it was, through the filtered copy always: the shortcut for texts without stray characters
// must give the same bytes and the same refusals.
Bytes decodificar_filtrando(std::string_view texto) {
    std::string limpio;
    for (char c : texto)
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
            c == '/' || c == '=')
            limpio.push_back(c);
    if (limpio.size() % 4 != 0)
        throw ErrorBase64("longitud");
    if (limpio.empty())
        return {};
    const std::size_t primer_igual = limpio.find('=');
    std::size_t relleno = 0;
    if (primer_igual != std::string::npos) {
        // Counts from the first "=" to the end: "Zg==" gives 4 - 2 = 2. "Zg=a" also gives 2, so
        // the search for another character after that "=" is what refuses it.
        relleno = limpio.size() - primer_igual;
        if (relleno > 2 || limpio.find_first_not_of('=', primer_igual) != std::string::npos)
            throw ErrorBase64("relleno");
    }
    // EVP_DecodeBlock writes three bytes for four characters, padding included, so the buffer
    // takes the full size and the resize below cuts the extra zeros: "Zg==" decodes to 3 bytes and
    // keeps 1.
    Bytes bytes(limpio.size() / 4 * 3);
    const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(limpio.data()),
                                  static_cast<int>(limpio.size()));
    if (n < 0 || static_cast<std::size_t>(n) != bytes.size())
        throw ErrorBase64("no válido");
    bytes.resize(bytes.size() - relleno);
    return bytes;
}

TEST(Base64, AtajoSinCopiaIgualQueFiltrando) {
    const std::string base = _b64e(Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    std::vector<std::string> textos{base,   base.substr(0, 12), "QQ==",   "QUI=", "QUJD", "QQ=A", "=QUJ",
                                    "Q===", "QUJDRA==",         "QUJD==", "QU=D", "===="};
    for (int c = 0; c < 256; ++c)
        for (const std::size_t donde : {std::size_t{0}, std::size_t{5}, base.size() - 1, base.size()}) {
            // The base text has 16 characters. An inserted stray is filtered out and the text
            // decodes as before, while a character the filter keeps makes 17 and is refused.
            std::string t = base;
            t.insert(donde, 1, static_cast<char>(c));
            textos.push_back(t);
            t = base;
            // Replacing does the reverse: a stray leaves 15 characters, so the text is refused.
            // Nothing stands at base.size() to be replaced, so that position falls back to the
            // last character.
            t[donde == base.size() ? donde - 1 : donde] = static_cast<char>(c);
            textos.push_back(t);
        }
    for (const std::string& t : textos) {
        SCOPED_TRACE(t);
        std::optional<Bytes> esperado;
        try {
            esperado = decodificar_filtrando(t);
        } catch (const ErrorBase64&) {
        }
        if (esperado)
            EXPECT_EQ(_b64d(t), *esperado);
        else
            EXPECT_THROW(_b64d(t), ErrorBase64);
    }
}

} // namespace
} // namespace zunvela
