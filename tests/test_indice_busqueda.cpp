// The index a keystroke scans gives exactly the rows filtrar_entradas gives, in its order.

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/filtro.hpp"
#include "store/indice_busqueda.hpp"

namespace zunvela {
namespace {

// The lists are short against 400 entries, so names are bound to repeat and the order among equal
// names is tested too. The seed is fixed, so a run with the same standard library draws the same
// vault again.
std::vector<Json> boveda_variada() {
    const std::vector<std::string> nombres{"Banco", "banco",  "BANCO sur", "Álamo",  "ÑANDÚ",  "zeta", "",
                                           "ΟΔΟΣ",  "straße", "İstanbul",  "correo", "Correo", "a",    "ab"};
    const std::vector<std::string> partes{
        "", "ana@correo.es", "https://norte.example", "renovar en marzo", "Ángela", "ΣΟΦΙΑ", "x", "cuenta 1",
        "1"};
    const std::vector<std::string> categorias{"Bancos", "Email", "Otros", ""};
    std::mt19937 azar(11);
    const auto uno = [&](const auto& v) {
        return v[std::uniform_int_distribution<std::size_t>(0, v.size() - 1)(azar)];
    };
    std::vector<Json> v;
    for (int i = 0; i < 400; ++i) {
        // The id is the one field that no two entries share, so the lists of ids compared below
        // tell apart rows with equal names. The remainder plus 1 stays within 1 to 9, which keeps
        // the day at two digits.
        Json e = {{"nombre", uno(nombres)},
                  {"usuario", uno(partes)},
                  {"url", uno(partes)},
                  {"notas", uno(partes)},
                  {"categoria", uno(categorias)},
                  {"id", "id" + std::to_string(i)},
                  {"modificado", "2026-01-0" + std::to_string(i % 9 + 1)}};
        // Entries 0 and 391 are multiples of both 17 and 23, so they have no url and also hold a
        // number in notas.
        if (i % 17 == 0)
            e.erase("url"); // missing members read as empty
        if (i % 23 == 0)
            e["notas"] = 5; // so do members that are not texts
        v.push_back(std::move(e));
    }
    return v;
}

std::vector<std::string> ids(const std::vector<const EntradaBoveda*>& filas) {
    std::vector<std::string> r;
    for (const auto* e : filas)
        r.push_back(texto_de(*e, "id"));
    return r;
}

std::vector<std::string> ids(const IndiceBusqueda& indice, const std::vector<std::uint32_t>& filas) {
    std::vector<std::string> r;
    for (const std::uint32_t f : filas)
        r.emplace_back(indice.celda(f, IndiceBusqueda::ID));
    return r;
}

TEST(IndiceBusqueda, LasMismasFilasQueElFiltroEnCadaPulsacion) {
    const std::vector<Json> vault = boveda_variada();
    std::vector<const EntradaBoveda*> visibles;
    // The pointers lead into vault itself, which is const and outlives each use of them here.
    for (const auto& e : vault)
        visibles.push_back(&e);
    const IndiceBusqueda indice(visibles);
    ASSERT_EQ(indice.size(), vault.size());

    std::vector<std::string> busquedas{"",       " ",     "  banco ", "BANCO",  "a",        "ab", "b",
                                       "coa",    "oa",    "o@",       "1",      "cuenta 1", "zz", "ñandú",
                                       "ÑANDÚ",  "σοφια", "οδος",     "ς",      "strasse",  "ß",  "i̇stanbul",
                                       "marzoh", "sxana", "1id",      "Ángela", ".example"};
    // Every prefix of a long search, as typed, and a search spanning two fields.
    for (const std::string t : {"bancoana@correo.es", "renovar en marzohttps"})
        for (std::size_t n = 1; n <= t.size(); ++n)
            busquedas.push_back(t.substr(0, n));
    // nullopt and "" are different questions: the first names no category, the second names the
    // empty one, which entries do have. The 26 fixed searches and the 18 + 21 prefixes make 65
    // comparisons for each category.
    for (const std::optional<std::string>& categoria :
         {std::optional<std::string>{}, std::optional<std::string>{"Bancos"}, std::optional<std::string>{""},
          std::optional<std::string>{"Ninguna"}})
        for (const std::string& b : busquedas) {
            SCOPED_TRACE(b + " / " + categoria.value_or("(todas)"));
            // The vectors compare element by element, so the right rows in another order fail too.
            EXPECT_EQ(ids(indice, indice.filtrar(categoria, b)),
                      ids(filtrar_entradas(visibles, categoria, b)));
        }
}

TEST(IndiceBusqueda, CeldasDeLaListaYNadaEntreDosEntradas) {
    const std::vector<Json> vault{{{"nombre", "ab"}, {"usuario", "c"}, {"categoria", "X"}, {"id", "1"}},
                                  {{"nombre", "de"}, {"modificado", "2026-02-03"}, {"id", "2"}}};
    const IndiceBusqueda indice({&vault[0], &vault[1]});
    EXPECT_EQ(indice.celda(0, IndiceBusqueda::NOMBRE), "ab");
    EXPECT_EQ(indice.celda(0, IndiceBusqueda::USUARIO), "c");
    EXPECT_EQ(indice.celda(0, IndiceBusqueda::CATEGORIA), "X");
    EXPECT_EQ(indice.celda(1, IndiceBusqueda::MODIFICADO), "2026-02-03");
    // The second entry has no usuario, and its cell reads as empty instead of failing.
    EXPECT_EQ(indice.celda(1, IndiceBusqueda::USUARIO), "");
    // "cd" would only span the end of one entry and the start of the next.
    EXPECT_TRUE(indice.filtrar(std::nullopt, "cd").empty());
    // Within one entry a join does count: "ab" followed by "c" contains "bc", so row 0 is the
    // answer.
    EXPECT_EQ(indice.filtrar(std::nullopt, "bc"), (std::vector<std::uint32_t>{0}));
    EXPECT_TRUE(IndiceBusqueda().filtrar(std::nullopt, "").empty());
}

} // namespace
} // namespace zunvela
