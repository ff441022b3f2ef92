/*
 * Checks generar_password from the outside, through the length and characters of what it returns.
 * Its arguments are a length and three switches for capitals, digits and symbols; lower-case
 * letters take part whatever the switches say. Because the output is random, the tests draw many
 * passwords, and the distribution test accepts a range around the expected counts rather than
 * exact values.
 */
#include "crypto/generador.hpp"

#include <map>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zunvela {
namespace {

constexpr std::string_view MINUS = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view MAYUS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view DIGITOS = "0123456789";
constexpr std::string_view SIMBOLOS = "!#$%&*+-?@_";

bool tiene_de(std::string_view pwd, std::string_view grupo) {
    return pwd.find_first_of(grupo) != std::string_view::npos;
}

TEST(GenerarPassword, LongitudPedida) {
    EXPECT_EQ(generar_password().size(), 16u);
    // With the three switches off a single character is enough, so 1 is allowed here; the defaults
    // need at least 4.
    for (int n : {1, 4, 8, 16, 64, 500})
        EXPECT_EQ(generar_password(n, false, false, false).size(), static_cast<std::size_t>(n));
    for (int n : {4, 8, 32})
        EXPECT_EQ(generar_password(n).size(), static_cast<std::size_t>(n));
}

struct Opciones {
    bool mayus, numeros, simbolos;
};

void PrintTo(const Opciones& o, std::ostream* os) {
    *os << "mayus=" << o.mayus << " numeros=" << o.numeros << " simbolos=" << o.simbolos;
}

class GenerarPasswordOpciones : public ::testing::TestWithParam<Opciones> {};

// Many draws at the shortest usual length, where a missing group is most likely.
TEST_P(GenerarPasswordOpciones, CadaGrupoElegidoYNadaMas) {
    const auto [mayus, numeros, simbolos] = GetParam();
    std::string permitidos(MINUS);
    if (mayus)
        permitidos += MAYUS;
    if (numeros)
        permitidos += DIGITOS;
    if (simbolos)
        permitidos += SIMBOLOS;
    // Drawn without a check, an 8-character password from the full pool of 73 would lack a digit
    // about 31% of the time, (63/73)^8, so 2000 draws would show a missing group.
    for (int i = 0; i < 2000; ++i) {
        const std::string pwd = generar_password(8, mayus, numeros, simbolos);
        ASSERT_EQ(pwd.size(), 8u);
        ASSERT_EQ(pwd.find_first_not_of(permitidos), std::string::npos) << pwd;
        ASSERT_TRUE(tiene_de(pwd, MINUS)) << pwd;
        ASSERT_EQ(tiene_de(pwd, MAYUS), mayus) << pwd;
        ASSERT_EQ(tiene_de(pwd, DIGITOS), numeros) << pwd;
        ASSERT_EQ(tiene_de(pwd, SIMBOLOS), simbolos) << pwd;
    }
}

INSTANTIATE_TEST_SUITE_P(Todas, GenerarPasswordOpciones,
                         ::testing::Values(Opciones{true, true, true}, Opciones{false, false, false},
                                           Opciones{true, false, false}, Opciones{false, true, false},
                                           Opciones{false, false, true}, Opciones{true, true, false},
                                           Opciones{true, false, true}, Opciones{false, true, true}));

// The minimum is one character for the lower-case letters plus one per switch that is on: 4 with
// the defaults, 3 for capitals and digits. The last two lines sit exactly on the minimum.
TEST(GenerarPassword, LongitudMenorQueLosGruposSeRechaza) {
    EXPECT_THROW(generar_password(0, false, false, false), std::invalid_argument);
    EXPECT_THROW(generar_password(-5), std::invalid_argument);
    EXPECT_THROW(generar_password(3), std::invalid_argument);
    EXPECT_THROW(generar_password(1, true, false, false), std::invalid_argument);
    EXPECT_THROW(generar_password(2, true, true, false), std::invalid_argument);
    EXPECT_EQ(generar_password(4).size(), 4u);
    EXPECT_EQ(generar_password(2, false, false, true).size(), 2u);
}

TEST(GenerarPassword, DistribucionUniforme) {
    // Long passwords, so that redrawing for missing groups hardly ever happens and does not skew the counts.
    const std::string pool =
        std::string(MINUS) + std::string(MAYUS) + std::string(DIGITOS) + std::string(SIMBOLOS);
    std::map<char, int> cuenta;
    constexpr int PASSWORDS = 500, LARGO = 64;
    for (int i = 0; i < PASSWORDS; ++i)
        for (char c : generar_password(LARGO))
            ++cuenta[c];
    // 32000 characters over 73 give about 438 each, so the limits below are roughly 263 and 614,
    // some eight standard deviations away.
    const double esperado = double(PASSWORDS) * LARGO / static_cast<double>(pool.size());
    for (char c : pool) {
        // A character that was never drawn is inserted here with a count of 0 and fails.
        EXPECT_GT(cuenta[c], 0.6 * esperado) << c;
        EXPECT_LT(cuenta[c], 1.4 * esperado) << c;
    }
    // Reducing a byte modulo 73 would favour the first 256 % 73 = 37 characters by a third.
    double primeros = 0, resto = 0;
    // The 256 byte values cover the pool three times and then its first 37 characters once more: 4
    // values against 3, a ratio near 1.33, well outside the limits below.
    for (std::size_t i = 0; i < pool.size(); ++i)
        (i < 256 % pool.size() ? primeros : resto) += cuenta[pool[i]];
    const double razon = (primeros / 37.0) / (resto / static_cast<double>(pool.size() - 37));
    EXPECT_GT(razon, 0.9);
    EXPECT_LT(razon, 1.1);
}

} // namespace
} // namespace zunvela
