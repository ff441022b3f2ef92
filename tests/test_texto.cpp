#include "crypto/texto.hpp"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace zunvela::texto {
namespace {

TEST(Texto, ACodigosYVuelta) {
    EXPECT_EQ(a_codigos(""), U"");
    EXPECT_EQ(a_codigos("aé€😀"), U"aé€😀");
    EXPECT_EQ(a_utf8(U"aé€😀"), "aé€😀");
    EXPECT_EQ(a_utf8(a_codigos("Ñandú 🔐 漢字")), "Ñandú 🔐 漢字");
}

TEST(Texto, SecuenciasInvalidasDanSustituto) {
    EXPECT_EQ(a_codigos("a\xff"
                        "b"),
              U"a\uFFFDb");
    EXPECT_EQ(a_codigos("\xC3"), U"\uFFFD"); // cut short at the end
    EXPECT_EQ(a_codigos("\xE2\x82"
                        "x"),
              U"\uFFFDx");                             // a truncated sequence is one character
    EXPECT_EQ(a_codigos("\xC0\xAF"), U"\uFFFD\uFFFD"); // overlong
    EXPECT_EQ(a_utf8(std::u32string{0xD800}), "\uFFFD");
    EXPECT_EQ(a_utf8(std::u32string{0x110000}), "\uFFFD");
    EXPECT_EQ(a_utf8(std::u32string{0x10FFFF}), "\U0010FFFF");
}

TEST(Texto, LongitudEnCodigos) {
    const std::pair<std::string_view, std::size_t> casos[] = {
        {"", 0}, {"abc", 3}, {"ñandú", 5}, {"😀😀", 2}, {"e\u0301", 2}, {"漢字中文", 4}, {"a\xff", 2},
    };
    for (const auto& [s, n] : casos)
        EXPECT_EQ(longitud(s), n) << s;
}

TEST(Texto, RecortarQuitaTodoEspacioUnicode) {
    const std::pair<std::string_view, std::string_view> casos[] = {
        {"", ""},
        {"abc", "abc"},
        {" \t\n abc \r\n", "abc"},
        {"  a b\tc  ", "a b\tc"},
        {"\u00A0ana\u00A0", "ana"},         // no-break space
        {"\u3000漢字\u3000", "漢字"},       // ideographic space
        {"\u2003\u2028x\u2029\u0085", "x"}, // em space, line and paragraph separators, NEL
        {"\v\fx\u1680\u205F", "x"},
        {"\u200Bx\u200B", "\u200Bx\u200B"}, // zero-width space is not white space
        {"\uFEFFx", "\uFEFFx"},
        {"\x1Cx\x1F", "\x1Cx\x1F"}, // information separators are not White_Space either
        {" \u00A0\u3000\t ", ""},
        {" \xff ", "\xff"}, // invalid bytes are kept as they are
    };
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(recortar(entrada), esperado) << entrada;
}

TEST(Texto, MinusculasUnicode) {
    const std::pair<std::string_view, std::string_view> casos[] = {
        {"", ""},
        {"ABC xyz 123", "abc xyz 123"},
        {"ÑANDÚ Élan", "ñandú élan"},
        {"İ", "i\u0307"}, // full mapping: dotted capital I becomes two code points
        {"ΣΑΣ", "σας"},   // final sigma
        {"ẞ", "ß"},
        {"Ⅻ", "ⅻ"},
        {"\U00010400", "\U00010428"}, // outside the BMP (Deseret)
        {"漢字😀", "漢字😀"},
    };
    for (const auto& [entrada, esperado] : casos)
        EXPECT_EQ(minusculas(entrada), esperado) << entrada;
}

TEST(Texto, MinusculasCreceSinCortarse) {
    // Every "İ" grows by a byte, beyond any buffer sized for the input.
    std::string entrada, esperado;
    for (int i = 0; i < 1000; ++i) {
        entrada += "İ";
        esperado += "i\u0307";
    }
    EXPECT_EQ(minusculas(entrada), esperado);
}

TEST(Texto, ClaveDeOrdenEspanola) {
    // -1: the first sorts before the second; 0: the same place (a stable sort keeps their order).
    struct Caso {
        std::string_view a, b;
        int orden;
    };
    const Caso casos[] = {
        {"álgebra", "zeta", -1}, {"Álamo", "banco", -1},    {"nube", "ñu", -1},   {"ñu", "oso", -1},
        {"Correo", "correo", 0}, {"algebra", "Álgebra", 0}, {"", "a", -1},        {"a", "a b", -1},
        {"2fa", "banco", -1},    {"Zeta", "zeta", 0},       {"\xff\xfe", "a", 1}, // invalid UTF-8 still sorts
    };
    const auto signo = [](const std::string& x, const std::string& y) {
        return x < y ? -1 : (y < x ? 1 : 0);
    };
    for (const Caso& c : casos) {
        EXPECT_EQ(signo(clave_orden(c.a), clave_orden(c.b)), c.orden) << c.a << " / " << c.b;
        EXPECT_EQ(signo(clave_orden(c.b), clave_orden(c.a)), -c.orden) << c.b << " / " << c.a;
    }
    std::vector<std::string> nombres{"zeta", "Ñu", "álgebra", "nube", "Banco", "Álgebra"};
    ordenar(nombres);
    EXPECT_EQ(nombres, (std::vector<std::string>{"álgebra", "Álgebra", "Banco", "nube", "Ñu", "zeta"}));
}

TEST(Texto, ClaveDeOrdenDeUnTextoLargo) {
    // Longer keys than the first buffer is sized for.
    const std::string largo(5000, 'a');
    EXPECT_LT(clave_orden(largo), clave_orden(largo + "b"));
    const std::string enes(3000, 'n');
    EXPECT_LT(clave_orden(enes + "ñ"), clave_orden(enes + "z"));
}

} // namespace
} // namespace zunvela::texto
