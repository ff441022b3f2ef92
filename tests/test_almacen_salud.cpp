/*
 * Checks the warnings that salud() gives about stored passwords: weak, unchanged for over a year,
 * or used more than once. The tests fill a vault, move the clock where age matters, and compare
 * the whole list of entry names and reasons in order, so a missing, extra or misplaced warning
 * fails. Expected texts come from the constants below, and avisos() turns the store's answer into
 * pairs that can be compared.
 */
#include "store/almacen.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "crypto/cifrado.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;

const std::string DEBIL = "Contraseña débil";
const std::string VIEJA = "Sin cambiar hace más de 1 año";
// n counts the entries that share the password, the warned one included: three equal passwords
// give three warnings that all say 3.
std::string repetida(int n) {
    return "Repetida en " + std::to_string(n) + " cuentas";
}

// Three different strong passwords, so an entry that uses one gets no weak warning to disturb the
// case being tested.
const std::string S1 = "Tq7#mPz!2wLx";
const std::string S2 = "Zr8$kWq@5nBv";
const std::string S3 = "Hy3%pLm&9tRc";

using Avisos = std::vector<std::pair<std::string, std::string>>;

class AlmacenSalud : public AlmacenPrueba {
protected:
    // (entry name, reason); also checks that every warning points into the visible entries.
    static Avisos avisos(const Almacen& alm) {
        const auto visibles = alm.entradas_visibles();
        Avisos r;
        for (const auto& a : alm.salud()) {
            // Compares pointers, not contents: a warning must refer to the very entry that
            // entradas_visibles() returns, and an equal copy would fail.
            EXPECT_NE(std::find(visibles.begin(), visibles.end(), a.entrada), visibles.end());
            // A null entry has already failed the check above; the placeholder name lets the list
            // be completed instead of dereferencing it.
            r.emplace_back(a.entrada ? texto_de(*a.entrada, "nombre") : "<nulo>", a.motivo);
        }
        return r;
    }
};

TEST_F(AlmacenSalud, BovedaVacia) {
    auto alm = preparar();
    EXPECT_TRUE(alm->salud().empty());
}

TEST_F(AlmacenSalud, TresRecientesConLaMismaFuerte) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("a", S1));
    alm->nueva_entrada(entrada("b", S2));
    alm->nueva_entrada(entrada("c", S1));
    alm->nueva_entrada(entrada("d", S1));
    // b has a password of its own, so it is absent, and the rest keep the order of the vault.
    EXPECT_EQ(avisos(*alm), (Avisos{{"a", repetida(3)}, {"c", repetida(3)}, {"d", repetida(3)}}));
}

TEST_F(AlmacenSalud, UmbralDeDebil) {
    struct Caso {
        std::string password;
        bool debil;
    };
    // Below 40 points is weak; ideographs belong to no class, so ten of them score exactly 40.
    const Caso casos[] = {
        {"abc", true},
        {"aaaaaaaaaa", true},
        {"abcdefgh", false},
        {"春夏秋冬山川花鳥風", true},
        {"春夏秋冬山川花鳥風月", false},
        {S1, false},
    };
    // A new vault for each case keeps the passwords from meeting in one list.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.password);
        EntornoAlmacen e;
        auto alm = e.preparar();
        alm->nueva_entrada(entrada("x", c.password));
        EXPECT_EQ(avisos(*alm), (c.debil ? Avisos{{"x", DEBIL}} : Avisos{}));
    }
}

TEST_F(AlmacenSalud, UnAnoJustoNoEsViejo) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("a", S1));
    // Makes b one day younger than a, so that each step below moves one of them at a time across
    // the limit.
    avanzar(24h);
    alm->nueva_entrada(entrada("b", S2));

    avanzar(24h * 364); // a: 365 days, b: 364
    EXPECT_EQ(avisos(*alm), Avisos{});
    avanzar(24h); // a: 366 days, b: 365
    // The limit is strict: 366 days are too old, while b at exactly 365 is not.
    EXPECT_EQ(avisos(*alm), (Avisos{{"a", VIEJA}}));
    avanzar(24h);
    EXPECT_EQ(avisos(*alm), (Avisos{{"a", VIEJA}, {"b", VIEJA}}));
}

TEST_F(AlmacenSalud, DebilUsadaDosVeces) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("a", "abc"));
    alm->nueva_entrada(entrada("b", S1));
    alm->nueva_entrada(entrada("c", "abc"));
    // An entry can have more than one warning. The weak ones come first for the whole vault, and
    // the repeated ones follow.
    EXPECT_EQ(avisos(*alm), (Avisos{{"a", DEBIL}, {"c", DEBIL}, {"a", repetida(2)}, {"c", repetida(2)}}));
}

TEST_F(AlmacenSalud, OrdenDebilYViejaPorEntradaLuegoRepetidasPorContrasena) {
    auto alm = preparar();
    // Old entries keep the password they were created with; the others get theirs a year later.
    const std::pair<std::string, std::string> viejas_y_temporales[] = {
        {"p1", "abc"},          {"p2", "Tmp#1aaaaBB2"}, {"p3", S2}, {"p4", "Tmp#2aaaaBB3"},
        {"p5", "Tmp#3aaaaBB4"}, {"p6", "Tmp#4aaaaBB5"}, {"p7", S3},
    };
    std::map<std::string, std::string> ids;
    for (const auto& [nombre, pwd] : viejas_y_temporales)
        ids[nombre] = alm->nueva_entrada(entrada(nombre, pwd));
    // More than a year, so p1, p3 and p7, which are not edited below, end up old.
    avanzar(24h * 400);
    // A new password restarts the age, so these four are not old. Afterwards abc is shared by p1
    // and p4, S1 by p2 and p6, and S2 by p3 and p5, while S3 stays with p7 alone.
    for (const auto& [nombre, pwd] : {std::pair{"p2", S1}, {"p4", "abc"}, {"p5", S2}, {"p6", S1}})
        ASSERT_TRUE(alm->editar_entrada(ids[nombre], EntradaBoveda{{"password", pwd}}));
    // An empty or missing password is weak but never repeated.
    EntradaBoveda sin = entrada("p8", "");
    // p8 has no password member at all, while p9 and p10 have an empty one; the three must be
    // treated alike.
    sin.erase("password");
    alm->nueva_entrada(sin);
    alm->nueva_entrada(entrada("p9", ""));
    alm->nueva_entrada(entrada("p10", ""));

    // Weak and old go entry by entry, weak first. Repeated ones go in groups, ordered by the first
    // entry that has the password: p1 brings p4 along, ahead of p2 and p6.
    const Avisos esperados = {
        {"p1", DEBIL},       {"p1", VIEJA},       {"p3", VIEJA},       {"p4", DEBIL},
        {"p7", VIEJA},       {"p8", DEBIL},       {"p9", DEBIL},       {"p10", DEBIL},
        {"p1", repetida(2)}, {"p4", repetida(2)}, {"p2", repetida(2)}, {"p6", repetida(2)},
        {"p3", repetida(2)}, {"p5", repetida(2)},
    };
    EXPECT_EQ(avisos(*alm), esperados);
}

TEST_F(AlmacenSalud, SoloCubreLoVisible) {
    auto alm = preparar(true);
    alm->nueva_entrada(entrada("privada", S1, Json::array({"ana"})));
    alm->nueva_entrada(entrada("comun", S1));
    EXPECT_EQ(avisos(*alm), (Avisos{{"privada", repetida(2)}, {"comun", repetida(2)}}));
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    // beto sees just one of the two entries, so for him the password is not repeated: entries he
    // cannot see are not counted.
    EXPECT_EQ(avisos(*alm), Avisos{});
}

TEST_F(AlmacenSalud, EntradasALasQueLesFaltanMiembros) {
    // A vault written by another version may lack any member; none of them is needed to read it.
    auto alm = preparar(true);
    const std::string texto =
        R"({"entradas": [{"nombre": "mínima"}, )"
        R"({"nombre": "sin fechas", "password": "abc", "propietario": "caro", "acceso": ["caro"]}, )"
        R"({"nombre": "sin acceso", "password": "Tq7#mPz!2wLx", "modificado": "2020-01-01"}], )"
        R"("categorias": [{"nombre": "Otros", "color": "#8DA3B5"}]})";
    escribir_bytes(rutas.F_BOVEDA, cifrar(clave_de("ana", PWD_ANA), bytes_de(texto)));
    // The vault was replaced on disk behind the open store, so a new one is opened to read it.
    alm = abrir();

    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    // Without acceso an entry is visible to everyone; the one limited to caro is left out for
    // beto.
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"mínima", "sin acceso"}));
    // A missing password counts as weak, and a missing modificado never makes an entry old, so the
    // first entry gets one warning and not two.
    EXPECT_EQ(avisos(*alm), (Avisos{{"mínima", DEBIL}, {"sin acceso", VIEJA}}));

    alm->bloquear();
    ASSERT_TRUE(alm->login("caro", PWD_CARO).ok);
    // caro also sees her own entry: abc is weak, and with no date there is no warning about its
    // age.
    EXPECT_EQ(avisos(*alm), (Avisos{{"mínima", DEBIL}, {"sin fechas", DEBIL}, {"sin acceso", VIEJA}}));
}

} // namespace
} // namespace zunvela
