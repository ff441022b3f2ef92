#include "crypto/texto.hpp"

#include <string>
#include <string_view>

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

} // namespace
} // namespace zunvela::texto
