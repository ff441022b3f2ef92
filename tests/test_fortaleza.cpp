#include "crypto/fortaleza.hpp"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace zunvela {
namespace {

struct Caso {
    std::string_view pwd;
    int puntos;
    std::string_view etiqueta;
    NivelFortaleza nivel;
};
using N = NivelFortaleza;

void PrintTo(const Caso& c, std::ostream* os) {
    *os << '"' << c.pwd << '"';
}

class FortalezaTabla : public ::testing::TestWithParam<Caso> {};

TEST_P(FortalezaTabla, PuntosEtiquetaYNivel) {
    const Caso& c = GetParam();
    const Fortaleza f = fortaleza(c.pwd);
    EXPECT_EQ(f.puntos, c.puntos);
    EXPECT_EQ(f.etiqueta, c.etiqueta);
    EXPECT_EQ(f.nivel, c.nivel);
}

INSTANTIATE_TEST_SUITE_P(
    Casos, FortalezaTabla,
    ::testing::Values(Caso{"", 0, "Vacía", N::vacia},
                      Caso{"aaaaaaaa", 15, "Débil", N::debil},      // 32 + 15, too few distinct characters
                      Caso{"abcdefgh", 47, "Media", N::media},      // 32 + 15
                      Caso{"aB3!efghij", 100, "Fuerte", N::fuerte}, // 40 + 60
                      Caso{"aB3!", 25, "Débil", N::debil},          // four classes, but short
                      Caso{"a", 15, "Débil", N::debil},             // 4 + 15, one distinct character
                      Caso{"aAaAaAaA", 15, "Débil", N::debil},      // two classes, two distinct characters
                      Caso{"abaabbab", 15, "Débil", N::debil},
                      Caso{"abcabcab", 47, "Media", N::media},             // three distinct are enough
                      Caso{"aB3!efg", 25, "Débil", N::debil},              // 7 characters
                      Caso{"Abcdefgh", 62, "Media", N::media},             // 32 + 30
                      Caso{"Abcdefghi", 66, "Media", N::media},            // 36 + 30: just below "Fuerte"
                      Caso{"Abcdefghij", 70, "Fuerte", N::fuerte},         // 40 + 30
                      Caso{"Abcdefgh1", 81, "Fuerte", N::fuerte},          // 36 + 45
                      Caso{"Abcdefg1", 77, "Fuerte", N::fuerte},           // 32 + 45
                      Caso{"漢字中文天地人心山", 36, "Débil", N::debil},   // ideographs: no class
                      Caso{"漢字中文天地人心山川", 40, "Media", N::media}, // 40 is "Media"
                      Caso{"abcdefghijklmnopqrstuvwxyz", 55, "Media", N::media}, // length points stop at 40
                      // Length in code points: 7 emoji (28 bytes) are still short, 8 are not.
                      Caso{"😀😁😂😃😄😅😆", 25, "Débil", N::debil}, Caso{"😀😁😂😃😄😅😆😇", 47, "Media", N::media},
                      Caso{"ñandúéíó", 47, "Media", N::media}, // 8 characters in 12 bytes
                      Caso{"😀😀😀😀😀😀😀😀😀😀", 15, "Débil", N::debil}));

// Which classes a single character falls in, read back from the score: next to eight letters of no class,
// each class found adds 15 points, and adding a marker of a class the character already has adds nothing.
std::set<std::string> clases_de(std::string_view c) {
    const std::string base = std::string(c) + "漢字中文天地人心";
    const int sin_marca = fortaleza(base).puntos - 36;
    std::set<std::string> clases;
    const std::pair<std::string, std::string_view> marcas[] = {
        {"minúscula", "a"}, {"mayúscula", "A"}, {"dígito", "1"}, {"otro", "!"}};
    for (const auto& [nombre, marca] : marcas) {
        const int con_marca = fortaleza(base + std::string(marca)).puntos - 40;
        if (con_marca == sin_marca)
            clases.insert(nombre);
        else
            EXPECT_EQ(con_marca, sin_marca + 15) << c << " + " << marca;
    }
    EXPECT_EQ(sin_marca, 15 * static_cast<int>(clases.size())) << c;
    return clases;
}

TEST(FortalezaClases, PropiedadesUnicode) {
    using S = std::set<std::string>;
    const std::pair<std::string_view, S> casos[] = {
        {"a", {"minúscula"}},
        {"Z", {"mayúscula"}},
        {"7", {"dígito"}},
        {"#", {"otro"}},
        {" ", {"otro"}},
        {"é", {"minúscula"}},
        {"Ñ", {"mayúscula"}},
        {"ß", {"minúscula"}},
        {"ª", {"minúscula"}}, // Lowercase property, though its category is Lo
        {"ǅ", {}},            // titlecase: neither lower nor upper
        {"Ⅻ", {"mayúscula"}}, // Uppercase property; a number of type numeric, so neither digit nor other
        {"ⅻ", {"minúscula"}},
        {"²", {"dígito"}}, // numeric type digit
        {"½", {}},         // numeric type numeric
        {"٣", {"dígito"}}, // Arabic-Indic three, decimal
        {"一", {}},        // ideograph with a numeric value
        {"漢", {}},
        {"😀", {"otro"}},
        {"€", {"otro"}},
        {"\u0301", {"otro"}}, // a combining mark is no letter
    };
    for (const auto& [c, esperadas] : casos)
        EXPECT_EQ(clases_de(c), esperadas) << c;
}

TEST(FortalezaClases, UtfInvalidoNoRompe) {
    // Each invalid byte counts as one U+FFFD, a symbol.
    EXPECT_EQ(fortaleza("\xff\xfe"
                        "abcdefg")
                  .puntos,
              36 + 30);
}

} // namespace
} // namespace zunvela
