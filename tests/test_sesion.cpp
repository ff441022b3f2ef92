// An open session against the users file that other programs change: it keeps only the powers the file
// gives its user now.

#include "store/almacen.hpp"

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;

const std::string FUERTE = "Tq7#mPz!2wLx";
const std::string PWD_DANI = "Clave-de-Dani-1";
const std::string ELIMINADO =
    "Tu usuario ya no existe: un administrador lo ha eliminado. La sesión se ha cerrado y no se ha guardado "
    "nada.";
const std::string DEGRADADO = "Ya no eres administrador de esta bóveda. No se ha hecho nada; sigues como "
                              "usuario normal.";

// "ana" and "dani" administrators, "beto" ordinary; in the vault "comun" for everyone and "de_ana" for her
// alone, and "vieja" in the trash. Program A is ana's; program B, on the same folder, is the test's user.
class Sesion : public AlmacenPrueba {
protected:
    void SetUp() override {
        a = preparar(true);
        a->crear_usuario("dani", PWD_DANI, ROL_ADMIN);
        comun = a->nueva_entrada(entrada("comun", FUERTE));
        de_ana = a->nueva_entrada(entrada("de_ana", FUERTE, Json::array({"ana"})));
        vieja = a->nueva_entrada(entrada("vieja", FUERTE));
        a->borrar_entrada(vieja);
    }

    std::unique_ptr<Almacen> entrar(const std::string& nombre, const std::string& pwd) const {
        auto b = abrir();
        EXPECT_TRUE(b->login(nombre, pwd).ok);
        return b;
    }
    // What another program with a role editor would write.
    void cambiar_rol(const std::string& nombre, std::string_view rol) const {
        Json u = usuarios_en_disco();
        u["usuarios"][nombre]["rol"] = rol;
        escribir_bytes(rutas.F_USUARIOS, u.dump());
    }
    struct Archivos {
        std::string usuarios, boveda;
        bool operator==(const Archivos&) const = default;
    };
    Archivos archivos() const { return {leer_bytes(rutas.F_USUARIOS), leer_bytes(rutas.F_BOVEDA)}; }

    struct Caso {
        const char* nombre;
        std::function<void(Almacen&, const Sesion&)> hacer;
    };
    // Each change a session can ask for; the first ones are anyone's, the rest administrators' only.
    static std::vector<Caso> de_todos() {
        return {
            {"nueva",
             [](Almacen& b, const Sesion&) {
                 b.nueva_entrada(entrada("otra", FUERTE));
             }},
            {"editar",
             [](Almacen& b, const Sesion& s) {
                 b.editar_entrada(s.comun, EntradaBoveda{{"notas", "x"}});
             }},
            {"borrar",
             [](Almacen& b, const Sesion& s) {
                 b.borrar_entrada(s.comun);
             }},
            {"restaurar",
             [](Almacen& b, const Sesion& s) {
                 b.restaurar_entrada(s.vieja);
             }},
            {"importar",
             [](Almacen& b, const Sesion&) {
                 b.importar_entradas({entrada("importada", FUERTE)});
             }},
            {"guardar",
             [](Almacen& b, const Sesion&) {
                 b.guardar_boveda();
             }},
        };
    }
    static std::vector<Caso> de_administradores() {
        return {
            {"crear_usuario",
             [](Almacen& b, const Sesion&) {
                 b.crear_usuario("eva", PWD_DANI, ROL_ADMIN);
             }},
            {"eliminar_usuario",
             [](Almacen& b, const Sesion&) {
                 b.eliminar_usuario("ana");
             }},
            {"password_de_otro",
             [](Almacen& b, const Sesion&) {
                 b.cambiar_password("ana", PWD_DANI);
             }},
            {"eliminar_para_siempre",
             [](Almacen& b, const Sesion& s) {
                 b.eliminar_definitivamente(s.vieja);
             }},
            {"vaciar_papelera",
             [](Almacen& b, const Sesion&) {
                 b.vaciar_papelera();
             }},
            {"editar_ajena",
             [](Almacen& b, const Sesion& s) {
                 b.editar_entrada(s.de_ana, EntradaBoveda{{"notas", "x"}});
             }},
            {"borrar_ajena",
             [](Almacen& b, const Sesion& s) {
                 b.borrar_entrada(s.de_ana);
             }},
            {"cambiar_acceso",
             [](Almacen& b, const Sesion& s) {
                 b.editar_entrada(s.comun, EntradaBoveda{{"acceso", Json::array({"dani"})}});
             }},
        };
    }

    std::unique_ptr<Almacen> a;
    std::string comun, de_ana, vieja;
};

TEST_F(Sesion, CadaCambioDeUnUsuarioEliminadoEnOtroProgramaSeRechazaYCierraLaSesion) {
    struct Quien {
        std::string nombre, pwd;
        std::string_view rol;
    };
    for (const Quien& q : {Quien{"beto", PWD_BETO, ROL_USUARIO}, Quien{"dani", PWD_DANI, ROL_ADMIN}}) {
        std::vector<Caso> casos = de_todos();
        if (q.rol == ROL_ADMIN)
            for (Caso& c : de_administradores())
                casos.push_back(std::move(c));
        casos.push_back({"password_propia", [](Almacen& b, const Sesion&) {
                             b.cambiar_password(*b.usuario_activo(), "Otra-Clave-Propia-9");
                         }});
        for (const Caso& c : casos) {
            SCOPED_TRACE(q.nombre + " " + c.nombre);
            auto b = entrar(q.nombre, q.pwd);
            a->eliminar_usuario(q.nombre);
            const auto antes = archivos();
            try {
                c.hacer(*b, *this);
                ADD_FAILURE() << "sin error";
            } catch (const ErrorUsuarioEliminado& e) {
                EXPECT_EQ(e.what(), ELIMINADO);
            }
            EXPECT_FALSE(b->desbloqueado());
            EXPECT_TRUE(archivos() == antes);
            a->crear_usuario(q.nombre, q.pwd, q.rol);
        }
    }
}

TEST_F(Sesion, UnAdministradorEliminadoNoEchaAlUltimoNiSeCreaOtro) {
    auto b = entrar("dani", PWD_DANI);
    a->eliminar_usuario("dani");
    EXPECT_THROW(b->eliminar_usuario("ana"), ErrorUsuarioEliminado);
    EXPECT_FALSE(b->desbloqueado());
    // Logged in again, the name is unknown.
    EXPECT_FALSE(b->login("dani", PWD_DANI).ok);
    const Json u = usuarios_en_disco()["usuarios"];
    EXPECT_TRUE(u.contains("ana"));
    EXPECT_FALSE(u.contains("dani"));
    EXPECT_FALSE(u.contains("eva"));
}

TEST_F(Sesion, UnAdministradorDegradadoPierdeAlMomentoLoQueSoloHaceUnAdministrador) {
    for (const Caso& c : de_administradores()) {
        SCOPED_TRACE(c.nombre);
        auto b = entrar("dani", PWD_DANI);
        ASSERT_TRUE(b->es_admin());
        cambiar_rol("dani", ROL_USUARIO);
        const auto antes = archivos();
        try {
            c.hacer(*b, *this);
            ADD_FAILURE() << "sin error";
        } catch (const ErrorRolRetirado& e) {
            EXPECT_EQ(e.what(), DEGRADADO);
        }
        EXPECT_TRUE(archivos() == antes);
        // The session goes on, as the ordinary user the file now makes of dani.
        EXPECT_TRUE(b->desbloqueado());
        EXPECT_FALSE(b->es_admin());
        cambiar_rol("dani", ROL_ADMIN);
    }
}

TEST_F(Sesion, UnAdministradorDegradadoSigueHaciendoLoQueHaceCualquiera) {
    auto b = entrar("dani", PWD_DANI);
    cambiar_rol("dani", ROL_USUARIO);
    for (const Caso& c : de_todos()) {
        SCOPED_TRACE(c.nombre);
        c.hacer(*b, *this);
        EXPECT_TRUE(b->desbloqueado());
    }
    b->cambiar_password("dani", "Otra-Clave-De-Dani-2");
    // What dani imports is dani's alone now, as any ordinary user's import.
    const auto importada = std::find_if(b->boveda()["entradas"].begin(), b->boveda()["entradas"].end(),
                                        [](const Json& e) { return texto_de(e, "nombre") == "importada"; });
    ASSERT_NE(importada, b->boveda()["entradas"].end());
    EXPECT_EQ((*importada)["acceso"], Json::array({"dani"}));
    EXPECT_EQ(nombres(b->entradas_visibles()), (std::vector<std::string>{"otra", "vieja", "importada"}));
}

TEST_F(Sesion, UnUsuarioBorradoYCreadoDeNuevoEsOtro) {
    auto b = entrar("beto", PWD_BETO);
    a->eliminar_usuario("beto");
    avanzar(60s);
    a->crear_usuario("beto", "Clave-del-Beto-Nuevo-3", ROL_USUARIO);
    EXPECT_THROW(b->nueva_entrada(entrada("otra", FUERTE)), ErrorUsuarioEliminado);
    EXPECT_FALSE(b->desbloqueado());
}

TEST_F(Sesion, UnaContrasenaCambiadaEnOtroProgramaDejaSeguirLaSesion) {
    // Every user holds the same vault key: the session's key is still the vault's.
    auto b = entrar("beto", PWD_BETO);
    a->cambiar_password("beto", "Clave-del-Beto-Nuevo-3");
    b->nueva_entrada(entrada("otra", FUERTE));
    EXPECT_TRUE(b->desbloqueado());
    a->refrescar_boveda();
    EXPECT_EQ(nombres(a->entradas_visibles()), (std::vector<std::string>{"comun", "de_ana", "otra"}));
}

TEST_F(Sesion, ComprobarLaSesionAntesDeLoQueElAlmacenNoEscribe) {
    auto b = entrar("dani", PWD_DANI);
    EXPECT_NO_THROW(b->exigir_sesion(true));
    cambiar_rol("dani", ROL_USUARIO);
    EXPECT_THROW(b->exigir_sesion(true), ErrorRolRetirado);
    EXPECT_NO_THROW(b->exigir_sesion());
    EXPECT_TRUE(b->desbloqueado());
    a->eliminar_usuario("dani");
    EXPECT_THROW(b->exigir_sesion(), ErrorUsuarioEliminado);
    EXPECT_FALSE(b->desbloqueado());
    // Locked, there is no session to check.
    EXPECT_NO_THROW(b->exigir_sesion(true));
}

} // namespace
} // namespace zunvela
