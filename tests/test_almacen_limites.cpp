// The store never writes a file its reader would refuse: a change that would cross one of the reader's
// bounds is refused with a message and nothing is written. And what it reads, it writes back as it was.

#include "store/almacen.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/archivo_atomico.hpp"
#include "store/preferencias.hpp"

namespace zunvela {
namespace {

using namespace pruebas;

class AlmacenLimites : public AlmacenPrueba {
protected:
    std::unique_ptr<Almacen> abrir_con_tope(std::size_t tope) const {
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.reloj = reloj();
        op.tope_boveda = tope;
        return std::make_unique<Almacen>(rutas, op);
    }
    std::size_t largo_boveda() const {
        return static_cast<std::size_t>(std::filesystem::file_size(rutas.F_BOVEDA));
    }
};

Json anidado(int niveles) {
    Json j = 1;
    for (int i = 0; i < niveles; ++i)
        j = Json::array({j});
    return j;
}

// The old bound of 64 MiB, which a vault of about 170 000 ordinary entries crossed: saved, then unopenable.
TEST_F(AlmacenLimites, UnaBovedaDeMasDe64MiBSeGuardaYSeVuelveAAbrir) {
    auto alm = preparar();
    const std::string notas(24u << 20, 'n');
    for (int i = 0; i < 3; ++i) {
        EntradaBoveda e = entrada("grande " + std::to_string(i), "Tq7#mPz!2wLx");
        e["notas"] = notas;
        alm->nueva_entrada(e);
    }
    ASSERT_GT(largo_boveda(), std::size_t{64} << 20);
    alm->bloquear();
    alm.reset();

    auto otra = abrir();
    ASSERT_EQ(par(otra->login("ana", PWD_ANA)), (Par{true, ""}));
    ASSERT_EQ(otra->boveda()["entradas"].size(), 3u);
    EXPECT_EQ(otra->boveda()["entradas"][2]["notas"], notas);
}

// At the vault's bound exactly the change is saved and opens again; one step past it, it is refused with the
// reason, and disk and memory keep the vault as it was.
TEST_F(AlmacenLimites, UnCambioQuePasariaDelTopeDeLaBovedaSeRechazaSinEscribirNada) {
    std::string id;
    {
        auto alm = preparar();
        id = alm->nueva_entrada(entrada("Banco", "Tq7#mPz!2wLx"));
    }
    const std::string notas(5000, 'x');
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    std::size_t con_notas = 0;
    {
        // How large the vault is with the change, measured without any bound.
        auto alm = abrir();
        ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
        ASSERT_TRUE(alm->editar_entrada(id, EntradaBoveda{{"notas", notas}}));
        con_notas = largo_boveda();
        escribir_bytes(rutas.F_BOVEDA, antes);
    }

    auto alm = abrir_con_tope(con_notas - 1);
    ASSERT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    try {
        alm->editar_entrada(id, EntradaBoveda{{"notas", notas}});
        ADD_FAILURE() << "se guardó una bóveda mayor que su tope";
    } catch (const ErrorVisible& e) {
        EXPECT_NE(std::string(e.what()).find("No se pudo guardar «boveda.enc»: pasaría de"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
    EXPECT_EQ(alm->boveda()["entradas"][0]["notas"], "");
    EXPECT_FALSE(std::filesystem::exists(rutas.F_BOVEDA.string() + ".tmp"));

    alm = abrir_con_tope(con_notas);
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    ASSERT_TRUE(alm->editar_entrada(id, EntradaBoveda{{"notas", notas}}));
    EXPECT_EQ(largo_boveda(), con_notas);
    alm = abrir_con_tope(con_notas);
    ASSERT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    EXPECT_EQ(alm->boveda()["entradas"][0]["notas"], notas);
}

// The users file has its own bound: a new user that would take it past it is not created.
TEST_F(AlmacenLimites, UnUsuarioQueDejariaIlegibleElArchivoDeUsuariosNoSeCrea) {
    preparar();
    // Filled by another program up to just under the bound the file is read with.
    std::string texto = leer_bytes(rutas.F_USUARIOS);
    texto.insert(texto.find("\"rol\""), "\"relleno\": \"\",\n   ");
    texto.insert(texto.find("\"relleno\": \"") + 12, std::string(MAX_LECTURA - 100 - texto.size(), 'r'));
    escribir_bytes(rutas.F_USUARIOS, texto);

    auto alm = abrir();
    ASSERT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    try {
        alm->crear_usuario("beto", PWD_BETO, ROL_USUARIO);
        ADD_FAILURE() << "se guardó un archivo de usuarios mayor que su tope";
    } catch (const ErrorVisible& e) {
        EXPECT_STREQ(e.what(),
                     "No se pudo guardar «usuarios.json»: pasaría de 64 MiB, más de lo que se podría "
                     "volver a abrir. No se ha cambiado nada.");
    }
    // Not compared by EXPECT_EQ, which would print 64 MiB.
    EXPECT_TRUE(leer_bytes(rutas.F_USUARIOS) == texto);
    EXPECT_FALSE(alm->usuarios().contains("beto"));
    EXPECT_FALSE(abrir()->usuarios_danados());
}

// An entry sits one level deeper in the trash than in the list: a member of another program nested up to
// the reader's limit would cross it there.
TEST_F(AlmacenLimites, UnaEntradaQueEnLaPapeleraQuedariaDemasiadoHondaNoSeBorra) {
    // The vault is at depth 0, its list at 1, the entry at 2, the member's value at 3.
    for (const int niveles : {60, 61}) {
        SCOPED_TRACE(niveles);
        std::filesystem::remove_all(rutas.DATOS);
        auto alm = preparar();
        EntradaBoveda e = entrada("Hondo", "Tq7#mPz!2wLx");
        e["de_otro_programa"] = anidado(niveles);
        const std::string id = alm->nueva_entrada(e);
        const std::string antes = leer_bytes(rutas.F_BOVEDA);
        if (niveles == 61) {
            try {
                alm->borrar_entrada(id);
                ADD_FAILURE() << "se guardó una bóveda que no se puede leer";
            } catch (const ErrorAnidado& error) {
                EXPECT_STREQ(error.what(), "No se ha guardado el cambio: dejaría datos anidados a más de 64 "
                                           "niveles, y el archivo no se podría volver a abrir.");
            }
            EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
            EXPECT_EQ(alm->boveda()["entradas"].size(), 1u);
        } else {
            alm->borrar_entrada(id);
        }
        alm.reset();
        auto otra = abrir();
        ASSERT_EQ(par(otra->login("ana", PWD_ANA)), (Par{true, ""}));
        EXPECT_EQ(otra->boveda()["entradas"].size(), niveles == 61 ? 1u : 0u);
        EXPECT_EQ(otra->papelera_visible().size(), niveles == 61 ? 0u : 1u);
    }
}

// Numbers another program wrote that the library cannot hold come back byte for byte in all three files.
TEST_F(AlmacenLimites, LosNumerosQueNoCabenVuelvenTalCualEnLosTresArchivos) {
    const std::string numeros = R"([18446744073709551616, -9223372036854775809, 1e400, -2.5E+308, 7])";
    auto alm = preparar();
    const Secreto clave = clave_de("ana", PWD_ANA);

    EntradaBoveda e = entrada("Números", "Tq7#mPz!2wLx");
    e["numeros"] = 0;
    const std::string id = alm->nueva_entrada(e);
    const std::string con_cero = texto_boveda_en_disco(clave);
    const std::string con_numeros = [&] {
        std::string t = con_cero;
        t.replace(t.find("\"numeros\": 0"), 12, "\"numeros\": " + numeros);
        return t;
    }();
    escribir_bytes(rutas.F_BOVEDA, cifrar(clave, bytes_de(con_numeros)));

    std::string usuarios = leer_bytes(rutas.F_USUARIOS);
    usuarios.replace(usuarios.find("\"rol\""), 5,
                     "\"numeros\": 340282366920938463463374607431768211456,\n   \"rol\"");
    escribir_bytes(rutas.F_USUARIOS, usuarios);
    escribir_bytes(rutas.F_CONFIG, "{\"autolock_min\": 5, \"numeros\": " + numeros + "}");
    alm.reset();

    alm = abrir();
    ASSERT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    ASSERT_TRUE(alm->editar_entrada(id, EntradaBoveda{{"notas", "cambiada"}}));
    EXPECT_NE(texto_boveda_en_disco(clave).find("\"numeros\": " + numeros), std::string::npos);
    alm->crear_usuario("beto", PWD_BETO, ROL_USUARIO);
    EXPECT_NE(leer_bytes(rutas.F_USUARIOS).find("\"numeros\": 340282366920938463463374607431768211456,"),
              std::string::npos);
    cambiar_config(Json{{"portapapeles_seg", 30}}, rutas);
    EXPECT_NE(leer_bytes(rutas.F_CONFIG)
                  .find("\"numeros\": [\n  18446744073709551616,\n  -9223372036854775809,\n "
                        " 1e400,\n  -2.5E+308,\n  7\n ]"),
              std::string::npos)
        << leer_bytes(rutas.F_CONFIG);

    // Read again as they were, a refresh sees no change.
    EXPECT_FALSE(alm->refrescar_boveda());
}

} // namespace
} // namespace zunvela
