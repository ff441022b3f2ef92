// The data files' reader and the vault's writer against nlohmann's own, which wrote and read every file so
// far: the same records (types, member order, repeated names), the same errors, the same bytes.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/registros.hpp"

namespace zunvela {
namespace {

// The reader as it was: nlohmann's parser, its callback counting depth.
Json leer_como_antes(std::string_view texto) {
    // The exception thrown here ends the parse at once, whereas returning false would only drop
    // the value and read on. Returning true keeps each value as it was read.
    const Json::parser_callback_t limite = [](int profundidad, Json::parse_event_t, Json&) {
        if (profundidad > PROFUNDIDAD_MAX_JSON)
            throw Json::out_of_range::create(406, "JSON demasiado anidado",
                                             static_cast<const Json*>(nullptr));
        return true;
    };
    return Json::parse(texto.begin(), texto.end(), limite);
}

// The writer as it was: nlohmann's dump for every name and primitive.
void escribir_como_antes(const Json& j, std::string& salida) {
    // The layout is dump's single line but with a space after each comma and colon: {"a":1,"b":2}
    // becomes {"a": 1, "b": 2}. Objects and arrays recurse, so dump sees just names and
    // primitives.
    if (j.is_object()) {
        salida += '{';
        bool primero = true;
        for (const auto& [clave, valor] : j.items()) {
            salida += primero ? "" : ", ";
            primero = false;
            salida += Json(clave).dump(-1, ' ', false) + ": ";
            escribir_como_antes(valor, salida);
        }
        salida += '}';
    } else if (j.is_array()) {
        salida += '[';
        bool primero = true;
        for (const auto& valor : j) {
            salida += primero ? "" : ", ";
            primero = false;
            escribir_como_antes(valor, salida);
        }
        salida += ']';
    } else {
        salida += j.dump(-1, ' ', false);
    }
}

// Equal values of equal types, members in the same order (nlohmann's == takes 3 and 3u as equal).
void iguales_estricto(const Json& a, const Json& b, const std::string& donde = "$") {
    // An ASSERT here returns from this call alone. The calls above it go on with their next
    // members, so one comparison may report several differences.
    ASSERT_EQ(a.type(), b.type()) << donde;
    if (a.is_object()) {
        ASSERT_EQ(a.size(), b.size()) << donde;
        // b is walked in step with a, and the equal sizes checked just before keep ib from passing
        // its end.
        auto ib = b.items().begin();
        for (const auto& [clave, valor] : a.items()) {
            ASSERT_EQ(clave, ib.key()) << donde;
            iguales_estricto(valor, ib.value(), donde + "." + clave);
            ++ib;
        }
    } else if (a.is_array()) {
        ASSERT_EQ(a.size(), b.size()) << donde;
        for (std::size_t i = 0; i < a.size(); ++i)
            iguales_estricto(a[i], b[i], donde + "[" + std::to_string(i) + "]");
    } else {
        // The text also tells -0.0 from 0.0, which compare equal as numbers.
        ASSERT_EQ(a.dump(), b.dump()) << donde;
    }
}

// For example, anidado(2, "1") gives [[1]].
std::string anidado(int niveles, const std::string& dentro) {
    return std::string(static_cast<std::size_t>(niveles), '[') + dentro +
           std::string(static_cast<std::size_t>(niveles), ']');
}

// With repetidos, names start again halfway: for 40 members, "m0" comes with 0 and then with 20.
// That needs at least 2 members, since half of 1 is 0 and the remainder would divide by it.
std::string objeto_grande(int miembros, bool repetidos) {
    std::string t = "{";
    for (int i = 0; i < miembros; ++i)
        t += (i ? ", \"m" : "\"m") + std::to_string(repetidos ? i % (miembros / 2) : i) +
             "\": " + std::to_string(i);
    return t + "}";
}

TEST(Json, LeeLoMismoQueAntesYFallaIgual) {
    const std::vector<std::string> textos{
        R"({"entradas": [{"nombre": "Banco", "x": {"y": [1, -2, 3.5, true, false, null]}}], "categorias": []})",
        R"({"a": 1, "b": 2, "a": 3})", // a repeated name keeps its place, takes the last value
        R"({"a": {"x": 1}, "a": [2]})",
        objeto_grande(40, true),
        objeto_grande(200, false),
        "\xEF\xBB\xBF{\"con\": \"BOM\"}",
        R"([18446744073709551615, -9223372036854775808, 9223372036854775807, -1])",
        R"([0, -0.0, 1.0, 1e2, 1E-7, 0.1, 1.7976931348623157e308, 1e-400])",
        R"(["\u00e9\u20ac\ud83d\ude00", "\u0000", "\b\f\n\r\t\"\\\/", "ñandú €"])",
        R"(["\ud800"])",
        R"(["\udc00x"])",
        R"(["\ud800\u0041"])",
        "[\"a\x01\"]",
        "[\"\xC3\"]",
        "[\"\xFF\"]",
        "[\"\xED\xA0\x80\"]",
        "",
        "   ",
        "{",
        "[1,]",
        "{\"a\" 1}",
        "[1] x",
        "nul",
        "01",
        "[123456789012345678901234567890,]",
        "[-123456789012345678901234567890",
        "\"texto\"",
        "42",
        " [ ] ",
        anidado(64, "1"),
        anidado(65, ""),
        anidado(65, "1"),
        anidado(66, ""),
        anidado(100000, ""),
        anidado(70, "1") + "x",
        "{\"a\":" + anidado(63, "{}") + "}",
        "{\"a\":" + anidado(64, "{}") + "}",
        "{\"a\":" + anidado(64, "{\"b\": 1}") + "}",
    };
    // One reader for every text in turn, as the sealed entries are read: what one text left in it (a refusal,
    // a larger text) changes nothing of the next.
    LectorJson lector;
    for (const std::string& t : textos) {
        SCOPED_TRACE(t.substr(0, 80));
        Json antes, ahora;
        std::string error_antes, error_ahora;
        try {
            antes = leer_como_antes(t);
        } catch (const Json::exception& e) {
            error_antes = e.what();
        }
        try {
            ahora = leer_json(t);
        } catch (const Json::exception& e) {
            error_ahora = e.what();
        }
        EXPECT_EQ(error_ahora, error_antes);
        iguales_estricto(ahora, antes);

        // Read in place, with whatever bytes follow in the room behind it.
        std::string con_relleno = t;
        for (std::size_t i = 0; i < RELLENO_JSON; ++i)
            con_relleno.push_back("\"}]1 \\"[i % 6]);
        Json en_su_sitio;
        std::string error_en_su_sitio;
        try {
            en_su_sitio = leer_json_con_relleno(std::string_view(con_relleno).substr(0, t.size()));
        } catch (const Json::exception& e) {
            error_en_su_sitio = e.what();
        }
        EXPECT_EQ(error_en_su_sitio, error_antes);
        iguales_estricto(en_su_sitio, antes);

        Json con_lector;
        std::string error_con_lector;
        try {
            con_lector = lector.leer_con_relleno(std::string_view(con_relleno).substr(0, t.size()));
        } catch (const Json::exception& e) {
            error_con_lector = e.what();
        }
        EXPECT_EQ(error_con_lector, error_antes);
        iguales_estricto(con_lector, antes);
    }
}

// Numbers the library cannot hold (integers past 64 bits, numbers past a double's range) come back as they
// were written, wherever they are and whichever reader takes the text.
TEST(Json, NumerosQueNoCabenSeEscribenComoSeLeyeron) {
    const std::string enorme = "-" + std::string(400, '9');
    const std::vector<std::string> textos{
        R"({"a": 18446744073709551616})",
        R"({"a": -9223372036854775809, "b": 18446744073709551615, "c": -9223372036854775808})",
        R"([123456789012345678901234567890, 1.5, 2.5e308, -1E+400, 1e99999999999999999999])",
        "[" + enorme + ", 7]",
        R"({"t": "12345678901234567890123\"45 99999999999999999999", "n": [99999999999999999999, "0"]})",
        R"({"x": {"y": [[], {}, 340282366920938463463374607431768211456]}, "z": true})",
    };
    for (const std::string& t : textos) {
        SCOPED_TRACE(t.substr(0, 80));
        for (const bool relleno : {false, true}) {
            std::string con_relleno = t + std::string(RELLENO_JSON, ']');
            const Json j = relleno ? leer_json_con_relleno(std::string_view(con_relleno).substr(0, t.size()))
                                   : leer_json(t);
            std::string escrito;
            texto_boveda(j, escrito);
            EXPECT_EQ(escrito, t);
            EXPECT_EQ(leer_json(escrito), j);
            EXPECT_EQ(leer_json(texto_sangrado(j, 1, true)), j);
        }
    }
    // Its neighbours stay the numbers they were; a kept text equals that same text only.
    const Json j = leer_json(textos[1]);
    EXPECT_TRUE(texto_de_literal(j["a"]));
    EXPECT_TRUE(j["b"].is_number_unsigned());
    EXPECT_TRUE(j["c"].is_number_integer());
    EXPECT_EQ(leer_json("[18446744073709551616]"), leer_json("[18446744073709551616]"));
    EXPECT_NE(leer_json("[18446744073709551616]"), leer_json("[18446744073709551617]"));
    EXPECT_NE(leer_json("[18446744073709551616]"), leer_json("[1.8446744073709552e19]"));
    EXPECT_EQ(texto_sangrado(leer_json(R"({"a": [1e400]})"), 1, false), "{\n \"a\": [\n  1e400\n ]\n}");
    // Counted in the depth like any number.
    EXPECT_NO_THROW(leer_json(anidado(64, "18446744073709551616")));
    EXPECT_THROW(leer_json(anidado(65, "18446744073709551616")), Json::exception);
}

// What the reader refuses for its depth the writers refuse too, at the same border.
TEST(Json, ElEscritorRechazaLaMismaProfundidadQueElLector) {
    for (int niveles = 62; niveles <= 67; ++niveles)
        for (const std::string dentro : {"", "1", "{}", "{\"a\": 1}"}) {
            const std::string t = anidado(niveles, dentro);
            SCOPED_TRACE(t.substr(niveles - 1));
            bool legible = true;
            Json j;
            try {
                j = leer_json(t);
            } catch (const Json::exception&) {
                legible = false;
            }
            // Beyond the border it is built by hand, as a change would build it.
            if (!legible) {
                j = leer_json(dentro.empty() ? "[]" : "[" + dentro + "]");
                for (int n = 1; n < niveles; ++n)
                    j = Json::array({j});
            }
            std::string escrito;
            if (legible) {
                texto_boveda(j, escrito);
                EXPECT_EQ(escrito, t);
                EXPECT_NO_THROW(static_cast<void>(texto_sangrado(j, 1, false)));
            } else {
                EXPECT_THROW(texto_boveda(j, escrito), ErrorAnidado);
                EXPECT_THROW(static_cast<void>(texto_sangrado(j, 1, false)), ErrorAnidado);
            }
        }
}

TEST(Json, ObjetoDeCienMilMiembrosConRepetidos) {
    // The numbers are i % 50000, so "m0" gets 0 and then 50000, and "m49999" ends with 99999.
    // Searching all earlier names for each member would take about 2.5 thousand million
    // comparisons, so a reader that did so would be noticeably slow here.
    const Json j = leer_json(objeto_grande(100000, true));
    ASSERT_EQ(j.size(), 50000u);
    EXPECT_EQ(j.begin().key(), "m0");
    EXPECT_EQ(j["m0"], 50000);
    EXPECT_EQ(j["m49999"], 99999);
}

TEST(Json, EscribeLosMismosBytesQueAntes) {
    std::string todos;
    for (int c = 1; c < 0x80; ++c)
        todos.push_back(static_cast<char>(c));
    const std::vector<Json> casos{
        Json::parse(R"({"entradas": [{"nombre": "Banco \"Sol\"", "notas": "a\\b\nc\td\u0001\u001f\u007f"}],
                        "categorias": [], "vacio": {}, "lista": [], "n": [0, -1, 18446744073709551615,
                        1.5, 1e300, -0.0, 0.1, true, false, null], "ñ€😀": "ñandú € 😀"})"),
        Json(todos),
        Json(std::string("\0mitad\0", 7)),
        Json::array({Json::object(), Json::array(), ""}),
        Json::object({{"\"clave\"\n", Json::array({1, 2.25, "x"})}}),
    };
    for (const Json& j : casos) {
        std::string antes, ahora;
        escribir_como_antes(j, antes);
        texto_boveda(j, ahora);
        EXPECT_EQ(ahora, antes);
        // The indented forms of the users and settings files.
        for (const int sangria : {1, 2})
            for (const bool ascii : {false, true})
                EXPECT_EQ(texto_sangrado(j, sangria, ascii), j.dump(sangria, ' ', ascii)) << sangria << ascii;
        // The same text handed on in pieces, whatever their length.
        for (const std::size_t trozo : {1, 2, 7, 64, 1 << 16}) {
            std::string unidos;
            std::size_t piezas = 0;
            TextoPorTrozos por_trozos(
                [&](std::string_view pieza) {
                    EXPECT_LE(pieza.size(), trozo);
                    EXPECT_FALSE(pieza.empty());
                    unidos += pieza;
                    ++piezas;
                },
                trozo);
            texto_boveda(j, por_trozos);
            por_trozos.vaciar();
            EXPECT_EQ(unidos, antes) << trozo;
            EXPECT_EQ(por_trozos.size(), antes.size());
            EXPECT_EQ(piezas, (antes.size() + trozo - 1) / trozo);
        }
    }
}

TEST(Json, TextoQueNoEsUtf8SeRechazaComoAntes) {
    for (const std::string s : {"\xC3", "a\xFF", "\xED\xA0\x80", "ok\xC3("}) {
        // Building the value doesn't check the text; the error comes when it is written.
        const Json j = Json::object({{"t", s}});
        std::string antes, ahora;
        std::string error_antes, error_ahora;
        try {
            escribir_como_antes(j, antes);
        } catch (const Json::exception& e) {
            error_antes = e.what();
        }
        try {
            texto_boveda(j, ahora);
        } catch (const Json::exception& e) {
            error_ahora = e.what();
        }
        // Without this, two writers that both accepted the bytes would pass with two empty
        // messages.
        EXPECT_FALSE(error_antes.empty());
        EXPECT_EQ(error_ahora, error_antes);
    }
}

} // namespace
} // namespace zunvela
