#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>

#include "crypto/totp.hpp"

using namespace zunvela;
using ::testing::HasSubstr;

namespace {

Secreto ascii(std::string_view s) {
    return Secreto(s.begin(), s.end());
}

std::chrono::system_clock::time_point en(std::int64_t segundos) {
    return std::chrono::system_clock::time_point(std::chrono::seconds(segundos));
}

Totp leido(std::string_view texto) {
    LecturaTotp l = leer_totp(texto);
    EXPECT_TRUE(l.totp) << texto << ": " << l.error;
    return l.totp ? std::move(*l.totp) : Totp{};
}

} // namespace

// RFC 4226 appendix D: the ASCII key "12345678901234567890", counters 0 to 9.
TEST(Totp, VectoresRfc4226) {
    const Secreto clave = ascii("12345678901234567890");
    const char* esperados[] = {"755224", "287082", "359152", "969429", "338314",
                               "254676", "287922", "162583", "399871", "520489"};
    for (std::uint64_t i = 0; i < 10; ++i)
        EXPECT_EQ(codigo_hotp(clave, i, AlgoritmoTotp::sha1, 6), esperados[i]) << "contador " << i;
}

// RFC 6238 appendix B: 8 digits, 30 s, each hash with its own key length.
TEST(Totp, VectoresRfc6238) {
    struct Caso {
        std::int64_t t;
        const char* sha1;
        const char* sha256;
        const char* sha512;
    };
    const Caso casos[] = {
        {59, "94287082", "46119246", "90693936"},         {1111111109, "07081804", "68084774", "25091201"},
        {1111111111, "14050471", "67062674", "99943326"}, {1234567890, "89005924", "91819424", "93441116"},
        {2000000000, "69279037", "90698825", "38618901"}, {20000000000, "65353130", "77737706", "47863826"},
    };
    Totp sha1{.clave = ascii("12345678901234567890"), .digitos = 8};
    Totp sha256{
        .clave = ascii("12345678901234567890123456789012"), .algoritmo = AlgoritmoTotp::sha256, .digitos = 8};
    Totp sha512{.clave = ascii("1234567890123456789012345678901234567890123456789012345678901234"),
                .algoritmo = AlgoritmoTotp::sha512,
                .digitos = 8};
    const auto por_contador = [](const Totp& t, std::int64_t segundos) {
        return codigo_hotp(t.clave, static_cast<std::uint64_t>(segundos / 30), t.algoritmo, t.digitos);
    };
    // The clock's nanoseconds reach the year 2262: the last time is checked through its counter alone.
    const auto cabe = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::time_point::max().time_since_epoch())
                          .count();
    for (const Caso& c : casos) {
        for (const auto& [t, esperado] :
             {std::pair{&sha1, c.sha1}, std::pair{&sha256, c.sha256}, std::pair{&sha512, c.sha512}}) {
            EXPECT_EQ(por_contador(*t, c.t), esperado) << c.t;
            if (c.t < cabe) {
                EXPECT_EQ(codigo_totp(*t, en(c.t)), esperado) << c.t;
            }
        }
    }
}

// The same vectors reached through the texts people paste: the key in Base32 inside a URI.
TEST(Totp, UriConParametrosDaLosCodigosDelRfc) {
    const std::string b32 = base32(ascii("12345678901234567890123456789012"));
    Totp t = leido("otpauth://totp/Banco:caja%40oficina.es?secret=" + b32 +
                   "&issuer=Banco&algorithm=SHA256&digits=8&period=30");
    EXPECT_EQ(t.emisor, "Banco");
    EXPECT_EQ(t.cuenta, "caja@oficina.es");
    EXPECT_EQ(codigo_totp(t, en(1111111109)), "68084774");
    // Back to a URI and read again: the same code.
    EXPECT_EQ(codigo_totp(leido(uri_totp(t)), en(1111111109)), "68084774");
}

TEST(Totp, SecretoSueltoToleraEspaciosMinusculasYRelleno) {
    // "12345678901234567890" in Base32.
    const std::string b32 = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    ASSERT_EQ(base32(ascii("12345678901234567890")), b32);
    for (const std::string& texto :
         {b32, std::string("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"),
          std::string("  GEZDGNBVGY3TQOJQ\nGEZDGNBVGY3TQOJQ  "), std::string("JBSWY3DPEHPK3PXP===="),
          std::string("OTPAUTH://TOTP/X?SECRET=gezdgnbvgy3tqojqgezdgnbvgy3tqojq")}) {
        const Totp t = leido(texto);
        EXPECT_EQ(t.digitos, 6) << texto;
        EXPECT_EQ(t.periodo, std::chrono::seconds(30)) << texto;
    }
    EXPECT_EQ(codigo_totp(leido("gezd gnbv gy3t qojq gezd gnbv gy3t qojq"), en(59)), "287082");
}

TEST(Totp, TextosMalosDanUnMotivoClaro) {
    struct Caso {
        const char* texto;
        const char* motivo;
    };
    const Caso casos[] = {
        {"", "Falta el secreto"},
        {"   ", "Falta el secreto"},
        {"JBSWY3DPEHPK3PX1", "letras de la A a la Z y cifras del 2 al 7"},
        {"JBSW=Y3DPEHPK3PXP", "letras de la A a la Z"},
        {"JBSWY3DP", "demasiado corto"},
        {"https://banco.es/?secret=JBSWY3DPEHPK3PXP", "otpauth://totp/"},
        {"otpauth://hotp/X?secret=JBSWY3DPEHPK3PXP&counter=1", "no por contador"},
        {"otpauth://totp/X?issuer=Y", "le falta el secreto"},
        {"otpauth://totp/X?secret=JBSWY3DPEHPK3PXP&algorithm=MD5", "SHA1, SHA256 o SHA512"},
        {"otpauth://totp/X?secret=JBSWY3DPEHPK3PXP&digits=7", "6 u 8 cifras"},
        {"otpauth://totp/X?secret=JBSWY3DPEHPK3PXP&period=45", "30 o cada 60 segundos"},
        {"otpauth://totp/X?secret=", "Falta el secreto"},
    };
    for (const Caso& c : casos) {
        const LecturaTotp l = leer_totp(c.texto);
        EXPECT_FALSE(l.totp) << c.texto;
        EXPECT_THAT(l.error, HasSubstr(c.motivo)) << c.texto;
    }
}

// Nothing is remembered between calls: a clock stepped back or forward (suspend, NTP) gives that time's code.
TEST(Totp, ElCodigoSigueAlRelojAunqueSalte) {
    const Totp t{.clave = ascii("12345678901234567890")};
    const std::string a = codigo_totp(t, en(1111111111));
    EXPECT_EQ(codigo_totp(t, en(59)), "287082");
    EXPECT_EQ(codigo_totp(t, en(1111111111)), a);
    EXPECT_EQ(codigo_totp(t, en(29)), "755224");
    EXPECT_EQ(codigo_totp(t, en(-100)), "755224");

    struct Caso {
        std::int64_t t;
        int quedan;
    };
    for (const Caso c : {Caso{0, 30}, Caso{1, 29}, Caso{29, 1}, Caso{30, 30}, Caso{59, 1}}) {
        EXPECT_EQ(segundos_restantes(t, en(c.t)), c.quedan) << c.t;
        EXPECT_EQ(segundos_restantes(t, en(c.t) + std::chrono::milliseconds(999)), c.quedan) << c.t;
    }
    const Totp minuto{.clave = ascii("12345678901234567890"), .periodo = std::chrono::seconds(60)};
    EXPECT_EQ(segundos_restantes(minuto, en(90)), 30);
    EXPECT_EQ(codigo_totp(minuto, en(90)), codigo_hotp(minuto.clave, 1, AlgoritmoTotp::sha1, 6));
}
