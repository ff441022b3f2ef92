// What an administrator reads out of the record and the vault about one person, and the record as CSV.

#include "store/informe_actividad.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/almacen.hpp"

namespace zunvela {
namespace {

using namespace pruebas;

// GoogleTest builds a new fixture, with its own EntornoAlmacen part, for each TEST_F. The Csv
// tests need no store and use plain TEST.
class InformeActividad : public ::testing::Test, public EntornoAlmacen {};

TEST_F(InformeActividad, SoloUnAdministradorLeeElRegistroYLoQueVenOtros) {
    auto alm = preparar(true);
    // preparar(true) leaves a session open that may read the record, as no login comes before this
    // call. The count is taken first because the record may already hold events, so only the
    // difference is checked.
    const std::size_t antes = alm->actividad().eventos.size();
    ASSERT_TRUE(alm->anotar({.tipo = std::string(tipo_evento::AJUSTES)}));
    EXPECT_EQ(alm->actividad().eventos.size(), antes + 1);
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    EXPECT_THROW(alm->actividad(), ErrorAlmacen);
    EXPECT_THROW(alm->entradas_visibles_para("caro"), ErrorAlmacen);
    alm->bloquear();
    // With the store locked there is no session at all, and the expected error is a
    // std::logic_error or a type derived from it.
    EXPECT_THROW(alm->actividad(), std::logic_error);
}

TEST_F(InformeActividad, LoQueVeCadaUsuarioSigueLaMismaRegla) {
    auto alm = preparar(true);
    // The third argument lists who may see the entry. Left out, the entry is open to everyone; an
    // empty list leaves it to its creator and the administrator, as "De beto" shows further down.
    alm->nueva_entrada(entrada("Abierta", "Abierta#Clave-1"));
    alm->nueva_entrada(entrada("Para beto", "Beto#Clave-1", Json::array({"beto"})));
    alm->nueva_entrada(entrada("Para caro", "Caro#Clave-1", Json::array({"caro", "ana"})));
    alm->nueva_entrada(entrada("Nadie", "Nadie#Clave-1", Json::array()));
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    alm->nueva_entrada(entrada("De beto", "DeBeto#Clave-1", Json::array()));
    alm->bloquear();
    // The questions about other users are put from an administrator's session, since beto's is
    // refused them.
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);

    const struct {
        std::string usuario;
        std::vector<std::string> ve;
    } casos[] = {
        {"ana", {"Abierta", "Para beto", "Para caro", "Nadie", "De beto"}},
        {"beto", {"Abierta", "Para beto", "De beto"}},
        {"caro", {"Abierta", "Para caro"}},
        // Someone who is no user (any more) would see what is open to everyone.
        {"dani", {"Abierta"}},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(nombres(alm->entradas_visibles_para(c.usuario)), c.ve) << c.usuario;
        if (c.usuario == "dani")
            continue;
        // The same list that person gets when they log in.
        auto suyo = abrir();
        // The login goes to a second store object, so that ana's session in alm stays open for the
        // next round's question.
        ASSERT_TRUE(suyo->login(c.usuario, c.usuario == "ana"    ? PWD_ANA
                                           : c.usuario == "beto" ? PWD_BETO
                                                                 : PWD_CARO)
                        .ok);
        EXPECT_EQ(nombres(suyo->entradas_visibles()), c.ve) << c.usuario;
    }
}

// Only the first character decides: "-1" gets the apostrophe although it is a number, while "a=b"
// and a date pass unchanged.
TEST(InformeActividadCsv, CeldasQueUnaHojaTomariaPorFormula) {
    const struct {
        const char* texto;
        const char* celda;
    } casos[] = {
        {"=HYPERLINK(\"http://x\")", "'=HYPERLINK(\"http://x\")"},
        {"+34 600", "'+34 600"},
        {"-1", "'-1"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"\rx", "'\rx"},
        {"a=b", "a=b"},
        {"2024-03-15 12:00:00", "2024-03-15 12:00:00"},
        {"", ""},
    };
    for (const auto& c : casos)
        EXPECT_EQ(celda_segura(c.texto), c.celda) << c.texto;
}

TEST(InformeActividadCsv, CopiasDeUnUsuarioYNombresDeTipos) {
    const std::vector<Evento> eventos{
        {"2024-03-15 12:00:00", "beto", "password_copiada", "01", "Banco", ""},
        {"2024-03-15 12:01:00", "caro", "password_copiada", "02", "Correo", ""},
        {"2024-03-15 12:02:00", "beto", "entrada_editada", "02", "Correo", "notas"},
        {"2024-03-15 12:03:00", "beto", "password_copiada", "02", "Correo", ""},
    };
    const std::vector<Evento> copias = copias_de(eventos, "beto");
    // This has to stop the test on a wrong size, because the next lines index both elements.
    ASSERT_EQ(copias.size(), 2u);
    // The newest copy comes first. Event 2 is also beto's but is an edit, and event 1 is caro's.
    EXPECT_EQ(copias[0], eventos[3]);
    EXPECT_EQ(copias[1], eventos[0]);
    EXPECT_TRUE(copias_de(eventos, "ana").empty());

    EXPECT_EQ(nombre_tipo_evento("password_copiada"), "Contraseña copiada");
    EXPECT_EQ(nombre_tipo_evento("algo_nuevo"), "algo_nuevo");
    // An unknown type comes back as its own code, so a type listed here without a readable name
    // fails this check.
    for (const std::string_view tipo : tipos_de_evento())
        EXPECT_NE(nombre_tipo_evento(tipo), tipo);
}

TEST(InformeActividadCsv, ElDetalleDiceLosCamposYAjustesEnPalabras) {
    const struct {
        const char* tipo;
        const char* detalle;
        const char* leido;
    } casos[] = {
        {"entrada_editada", "password", "contraseña"},
        {"entrada_editada", "usuario, url", "usuario o email, dirección web"},
        {"entrada_editada", "nombre, categoria, notas, acceso", "nombre, categoría, notas, acceso"},
        {"entrada_editada", "campo_futuro", "campo_futuro"},
        {"ajustes", "autolock_min 10", "bloqueo automático: 10 min"},
        {"ajustes", "autolock_min 3, portapapeles_seg 45",
         "bloqueo automático: 3 min, borrado del portapapeles: 45 s"},
        // Words already, or of another kind: as written.
        {"password_copiada", "anterior, del 2024-03-15 13:00", "anterior, del 2024-03-15 13:00"},
        {"rol_cambiado", "admin", "admin"},
        {"entrada_editada", "", ""},
    };
    for (const auto& c : casos) {
        const Evento e{"2024-03-15 12:00:00", "ana", c.tipo, "01", "Banco", c.detalle};
        EXPECT_EQ(detalle_legible(e), c.leido) << c.tipo << " " << c.detalle;
    }
    // The CSV carries the words too.
    const std::string csv =
        actividad_csv({{"2024-03-15 12:00:00", "ana", "entrada_editada", "01", "Banco", "password"}});
    EXPECT_NE(csv.find("\"contraseña\""), std::string::npos) << csv;
}

} // namespace
} // namespace zunvela
