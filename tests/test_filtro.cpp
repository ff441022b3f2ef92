#include <gtest/gtest.h>

#include "store/filtro.hpp"

namespace zunvela {
namespace {

// Extra members are written last, so they replace a default such as usuario or add a new one such
// as tag.
Json entrada(const std::string& nombre, const std::string& categoria, Json extra = Json::object()) {
    Json e = {{"nombre", nombre}, {"usuario", ""},          {"password", "secreto"},
              {"url", ""},        {"categoria", categoria}, {"notas", ""}};
    for (const auto& [k, v] : extra.items())
        e[k] = v;
    return e;
}

std::vector<std::string> nombres(const std::vector<const EntradaBoveda*>& filas) {
    std::vector<std::string> n;
    for (const auto* e : filas) {
        // Appended, not "#" + tag: GCC 12 at -O3 warns falsely (-Wrestrict) about that operator+.
        auto fila = texto_de(*e, "nombre");
        if (e->contains("tag"))
            fila.append("#").append((*e)["tag"].get<std::string>());
        n.push_back(fila);
    }
    return n;
}

class Filtro : public ::testing::Test {
protected:
    // Three names are equal once lower-cased, and the tag tells them apart; the untagged one comes
    // first here and has to come first in the result.
    std::vector<Json> vault{
        entrada("banco Sur", "Bancos", {{"usuario", "ANA@correo.es"}}),
        entrada("Álamo", "Otros"),
        entrada("zeta", "Otros"),
        entrada("Correo", "Email", {{"notas", "cuenta de Ángela"}}),
        entrada("Banco norte", "Bancos", {{"url", "https://norte.example"}}),
        entrada("correo", "Email", {{"tag", "segunda"}}),
        entrada("Correo", "Email", {{"tag", "tercera"}, {"password", "ÁNGELA"}}),
    };
    std::vector<const EntradaBoveda*> visibles() const {
        std::vector<const EntradaBoveda*> v;
        for (const auto& e : vault)
            v.push_back(&e);
        return v;
    }
};

TEST_F(Filtro, OrdenaPorNombreEnOrdenEspanolYEsEstable) {
    // "Álamo" sorts with the a's; letter case and accents do not count, so equal names keep vault order.
    EXPECT_EQ(nombres(filtrar_entradas(visibles(), std::nullopt, "")),
              (std::vector<std::string>{"Álamo", "Banco norte", "banco Sur", "Correo", "correo#segunda",
                                        "Correo#tercera", "zeta"}));
}

TEST_F(Filtro, CategoriaYBusquedaJuntas) {
    struct Caso {
        std::optional<std::string> categoria;
        std::string busqueda;
        std::vector<std::string> esperado;
    };
    const std::vector<Caso> casos{
        {"Bancos", "  NORTE ", {"Banco norte"}}, // trimmed, any letter case, in the url
        {"Bancos", "ana@", {"banco Sur"}},       // in the user name
        {std::nullopt, "ángela", {"Correo"}},    // non-ASCII lower-casing, in the notes
        {"Email", "ángela", {"Correo"}},         // the password is never searched
        {std::nullopt, "surana", {"banco Sur"}}, // a match may span two fields
        {"Otros", "", {"Álamo", "zeta"}},        {"Software", "", {}}, {std::nullopt, "nada parecido", {}},
    };
    for (const auto& c : casos)
        EXPECT_EQ(nombres(filtrar_entradas(visibles(), c.categoria, c.busqueda)), c.esperado)
            << c.busqueda << " en " << c.categoria.value_or("todas");
}

TEST(FiltroMiembros, MiembrosAusentesONoTextoCuentanComoVacios) {
    const Json rara = {{"nombre", 5}, {"id", "x"}};
    const Json normal = {{"nombre", "a"}};
    const std::vector<const EntradaBoveda*> v{&rara, &normal};
    // The number 5 reads as an empty name and sorts before "a". The comparison is by address: the
    // filter returns the caller's own pointers, not copies.
    EXPECT_EQ(filtrar_entradas(v, std::nullopt, "").front(), &rara);
    // An entry without a category does not fall under "Otros".
    EXPECT_TRUE(filtrar_entradas(v, std::string("Otros"), "").empty());
}

} // namespace
} // namespace zunvela
