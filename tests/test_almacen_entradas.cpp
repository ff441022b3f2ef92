#include "store/almacen.hpp"

#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/reloj.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;

// Entry password for tests where its value does not matter. Sending it again in an edit counts as
// no change of password, which the date checks rely on.
const std::string FUERTE = "Tq7#mPz!2wLx";

class AlmacenEntradas : public AlmacenPrueba {
protected:
    // The vault file must always open, to the user of the store, to exactly what the store holds.
    void comprobar_disco(const Almacen& alm) const {
        const std::string& u = *alm.usuario_activo();
        EXPECT_EQ(boveda_como(u, u == "ana" ? PWD_ANA : u == "beto" ? PWD_BETO : PWD_CARO), alm.boveda());
    }
};

TEST_F(AlmacenEntradas, NuevaEntradaCompletaLosMiembrosYVaAlFinal) {
    auto alm = preparar(true);
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    // Moves the date well past the setup day, so a creation date taken from when the store was
    // prepared would not match.
    avanzar(24h * 40);
    EntradaBoveda d = entrada("banco", FUERTE, Json::array({"caro"}), "Bancos");
    d["notas"] = "línea 1\nlínea 2";
    const std::string id = alm->nueva_entrada(d);
    const std::string id2 = alm->nueva_entrada(entrada("correo", FUERTE));

    EXPECT_EQ(id.size(), 16u);
    // Only lower-case hexadecimal digits pass; an upper-case A to F would be found here and fail
    // the test.
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    EXPECT_NE(id, id2);

    const Json& entradas = alm->boveda().at("entradas");
    ASSERT_EQ(entradas.size(), 2u);
    // The expected entry starts as what the caller sent. The id, the owner and both dates must
    // come from the store, and the owner is beto, the user logged in, not ana, who was active
    // after setup.
    Json esperada = d;
    esperada["id"] = id;
    esperada["propietario"] = "beto";
    esperada["creado"] = texto_local(ahora(), FMT_HOY);
    esperada["modificado"] = texto_local(ahora(), FMT_HOY);
    EXPECT_EQ(entradas[0], esperada); // member order included
    EXPECT_EQ(entradas[1].at("nombre"), "correo");
    EXPECT_EQ(entradas[1].at("id"), id2);
    comprobar_disco(*alm);
}

TEST_F(AlmacenEntradas, IdentificadoresDistintos) {
    auto alm = preparar();
    // A set drops repeats, so a single clash among the 50 identifiers would leave it with 49.
    std::set<std::string> ids;
    // Appended, not "e" + std::to_string(i): GCC 12 at -O3 warns falsely (-Wrestrict) about that operator+.
    for (int i = 0; i < 50; ++i)
        ids.insert(alm->nueva_entrada(entrada(std::string("e").append(std::to_string(i)), FUERTE)));
    EXPECT_EQ(ids.size(), 50u);
}

TEST_F(AlmacenEntradas, Visibilidad) {
    struct Creacion {
        std::string propietario;
        std::string nombre;
        Json acceso; // null: no "acceso" member
    };
    const Creacion creaciones[] = {
        {"ana", "todos", Json::array({"*"})},
        {"ana", "sin acceso", nullptr},
        {"ana", "para beto", Json::array({"beto"})},
        {"ana", "para Beto", Json::array({"Beto"})},
        {"ana", "solo ana", Json::array({"ana"})},
        {"ana", "beto y todos", Json::array({"beto", "*"})},
        {"beto", "de beto vacia", Json::array()},
        {"beto", "de beto para caro", Json::array({"caro"})},
        {"caro", "acceso texto", "beto"},
        {"caro", "acceso objeto", Json{{"beto", true}}},
        {"caro", "de caro para ana", Json::array({"ana"})},
    };
    auto clave = [](const std::string& u) -> const std::string& {
        return u == "ana" ? PWD_ANA : u == "beto" ? PWD_BETO : PWD_CARO;
    };

    auto alm = preparar(true);
    for (const auto& c : creaciones) {
        if (alm->usuario_activo() != c.propietario) {
            alm->bloquear();
            ASSERT_TRUE(alm->login(c.propietario, clave(c.propietario)).ok);
        }
        EntradaBoveda d = entrada(c.nombre, FUERTE);
        if (c.acceso.is_null())
            d.erase("acceso");
        else
            d["acceso"] = c.acceso;
        alm->nueva_entrada(d);
    }
    comprobar_disco(*alm);

    struct Caso {
        std::string usuario;
        std::vector<std::string> ve; // in vault order
    };
    const Caso casos[] = {
        {"ana",
         {"todos", "sin acceso", "para beto", "para Beto", "solo ana", "beto y todos", "de beto vacia",
          "de beto para caro", "acceso texto", "acceso objeto", "de caro para ana"}},
        {"beto", {"todos", "sin acceso", "para beto", "beto y todos", "de beto vacia", "de beto para caro"}},
        {"caro",
         {"todos", "sin acceso", "beto y todos", "de beto para caro", "acceso texto", "acceso objeto",
          "de caro para ana"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.usuario);
        alm->bloquear();
        ASSERT_TRUE(alm->login(c.usuario, clave(c.usuario)).ok);
        EXPECT_EQ(nombres(alm->entradas_visibles()), c.ve);
    }

    // An administrator created later by an administrator sees everything too (what is sealed for its readers
    // only a reader can wrap to someone new).
    alm->bloquear();
    ASSERT_TRUE(alm->login("ana", clave("ana")).ok);
    alm->crear_usuario("dani", "Clave-de-Dani-1", ROL_ADMIN);
    alm->bloquear();
    ASSERT_TRUE(alm->login("dani", "Clave-de-Dani-1").ok);
    EXPECT_EQ(alm->entradas_visibles().size(), std::size(creaciones));
}

TEST_F(AlmacenEntradas, ModificadoSigueSoloALaContrasena) {
    auto alm = preparar(true);
    const std::string id = alm->nueva_entrada(entrada("banco", FUERTE));
    const std::string otro = alm->nueva_entrada(entrada("correo", FUERTE));
    const std::string dia0 = texto_local(ahora(), FMT_HOY);
    // Taken as a copy because edits change the open vault in place; a reference would show the
    // edited entry and make the later comparison with the original pointless.
    const Json original = alm->boveda().at("entradas")[0];

    // The day must differ from dia0 before the edit, or a date wrongly refreshed by it would look
    // the same as one left alone.
    avanzar(24h * 3);
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);

    // Beto sends a whole entry that carries the unchanged password. The notes and address change,
    // yet "modificado" has to stay at dia0.
    EntradaBoveda d = entrada("banco", FUERTE);
    d["notas"] = "nota nueva";
    d["url"] = "https://otra.ejemplo.es";
    EXPECT_TRUE(alm->editar_entrada(id, d));
    const Json tras_notas = alm->boveda().at("entradas")[0];
    EXPECT_EQ(tras_notas.at("notas"), "nota nueva");
    EXPECT_EQ(tras_notas.at("url"), "https://otra.ejemplo.es");
    EXPECT_EQ(tras_notas.at("modificado"), dia0);
    comprobar_disco(*alm);

    // A partial change touches only what it names.
    EXPECT_TRUE(alm->editar_entrada(id, EntradaBoveda{{"categoria", "Bancos"}}));
    EXPECT_EQ(alm->boveda().at("entradas")[0].at("notas"), "nota nueva");
    EXPECT_EQ(alm->boveda().at("entradas")[0].at("categoria"), "Bancos");
    EXPECT_EQ(alm->boveda().at("entradas")[0].at("modificado"), dia0);

    avanzar(24h * 2);
    const std::string dia5 = texto_local(ahora(), FMT_HOY);
    // This is day 5 (3 + 2), and the password really differs now, so this edit is the one that
    // moves "modificado".
    EXPECT_TRUE(alm->editar_entrada(id, EntradaBoveda{{"password", "Otra#Clave9xZ"}}));
    const Json tras_clave = alm->boveda().at("entradas")[0];
    EXPECT_EQ(tras_clave.at("password"), "Otra#Clave9xZ");
    EXPECT_EQ(tras_clave.at("modificado"), dia5);
    // Members the editor does not send stay, whoever edits.
    for (const char* m : {"id", "propietario", "creado"}) {
        SCOPED_TRACE(m);
        EXPECT_EQ(tras_clave.at(m), original.at(m));
    }
    EXPECT_EQ(tras_clave.at("propietario"), "ana");
    comprobar_disco(*alm);

    // The same password again is no change of password.
    avanzar(24h);
    EXPECT_TRUE(alm->editar_entrada(id, entrada("banco", "Otra#Clave9xZ")));
    EXPECT_EQ(alm->boveda().at("entradas")[0].at("modificado"), dia5);
    EXPECT_EQ(alm->boveda().at("entradas")[1].at("id"), otro);
    EXPECT_EQ(alm->boveda().at("entradas")[1].at("modificado"), dia0);
}

// An unknown id is reported by a false return, not by an exception, and the vault is still written
// out with the same content.
TEST_F(AlmacenEntradas, EditarIdDesconocidoReescribeLoMismo) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("banco", FUERTE));
    alm->nueva_entrada(entrada("correo", FUERTE));
    const Json boveda = alm->boveda();
    const std::string blob = leer_bytes(rutas.F_BOVEDA);

    EXPECT_FALSE(alm->editar_entrada("0000000000000000", entrada("otro", "Otra#Clave9xZ")));
    EXPECT_EQ(alm->boveda(), boveda);
    EXPECT_NE(leer_bytes(rutas.F_BOVEDA), blob); // sealed again under a fresh nonce
    comprobar_disco(*alm);
}

TEST_F(AlmacenEntradas, BorrarEntrada) {
    auto alm = preparar();
    const std::string a = alm->nueva_entrada(entrada("a", FUERTE));
    const std::string b = alm->nueva_entrada(entrada("b", FUERTE));
    const std::string c = alm->nueva_entrada(entrada("c", FUERTE));

    // Removes the middle entry, so the check shows that its neighbours survive and keep their
    // order.
    alm->borrar_entrada(b);
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"a", "c"}));
    comprobar_disco(*alm);

    const Json boveda = alm->boveda();
    const std::string blob = leer_bytes(rutas.F_BOVEDA);
    // Deleting an id that is already gone, or one that never existed, does not throw. The content
    // stays equal but the file is sealed again, so its bytes differ.
    alm->borrar_entrada(b);
    alm->borrar_entrada("ffffffffffffffff");
    EXPECT_EQ(alm->boveda(), boveda);
    EXPECT_NE(leer_bytes(rutas.F_BOVEDA), blob);
    comprobar_disco(*alm);

    alm->borrar_entrada(a);
    alm->borrar_entrada(c);
    EXPECT_TRUE(alm->boveda().at("entradas").empty());
    // Categories live apart from entries: the vault keeps its seven even when the last entry is
    // gone.
    EXPECT_EQ(alm->boveda().at("categorias").size(), 7u);
    comprobar_disco(*alm);
}

// The first store is destroyed at the end of the inner block, so the second can only learn the
// content from the files. Accented letters and an emoji check that text outside ASCII survives the
// round trip.
TEST_F(AlmacenEntradas, LosCambiosSeLeenEnUnAlmacenNuevo) {
    Json boveda;
    {
        auto alm = preparar();
        const std::string id = alm->nueva_entrada(entrada("banco", FUERTE));
        alm->nueva_entrada(entrada("correo", "Ñandú-Clave-2024"));
        alm->editar_entrada(id, EntradaBoveda{{"notas", "PIN en la caja 🔒"}});
        boveda = alm->boveda();
    }
    auto alm = abrir();
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    EXPECT_EQ(alm->boveda(), boveda);
}

TEST_F(AlmacenEntradas, SinDesbloquearEsUnErrorDeProgramacion) {
    auto alm = preparar();
    // A real id is kept so that the calls below can only fail because the store is locked, not
    // because the entry is unknown.
    const std::string id = alm->nueva_entrada(entrada("banco", FUERTE));
    alm->bloquear();
    const std::string blob = leer_bytes(rutas.F_BOVEDA);
    // Using a locked store raises std::logic_error, a mistake in the calling code, rather than the
    // ErrorVisible or ErrorArchivo used for problems with the files.
    EXPECT_THROW(alm->boveda(), std::logic_error);
    EXPECT_THROW(alm->entradas_visibles(), std::logic_error);
    EXPECT_THROW(alm->nueva_entrada(entrada("otra", FUERTE)), std::logic_error);
    EXPECT_THROW(alm->editar_entrada(id, entrada("banco", "Otra#Clave9xZ")), std::logic_error);
    EXPECT_THROW(alm->borrar_entrada(id), std::logic_error);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), blob);
}

} // namespace
} // namespace zunvela
