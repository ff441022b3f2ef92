#include "crypto/base64.hpp"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "crypto/cifrado.hpp"

namespace zunvela {
namespace {

Bytes bytes_de(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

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
        if (n > 0)
            datos.back() = 0;
        if (n > 1)
            datos[n - 2] = 0;
        const std::string texto = _b64e(datos);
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
