#include "store/almacen.hpp"

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/reloj.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;

class AlmacenUsuarios : public AlmacenPrueba {};

// Keeps the object's own iteration order, so comparing the result checks the position of each user
// as well as its presence.
std::vector<std::string> claves(const Json& objeto) {
    std::vector<std::string> r;
    for (const auto& [k, v] : objeto.items())
        r.push_back(k);
    return r;
}

TEST_F(AlmacenUsuarios, CrearUsuarioEnvuelveLaMismaClaveYVaAlFinal) {
    auto alm = preparar();
    // Moving the clock first makes the later check of "creado" depend on the time of creation, not
    // on the time the store was prepared.
    avanzar(3h + 7min);
    alm->crear_usuario("beto", PWD_BETO, ROL_USUARIO);
    alm->crear_usuario("Íñigo", PWD_CARO, ROL_ADMIN);

    EXPECT_EQ(claves(alm->usuarios()), (std::vector<std::string>{"ana", "beto", "Íñigo"}));
    const Json en_disco = usuarios_en_disco().at("usuarios");
    // Equality with the file shows that the change was saved before crear_usuario returned.
    EXPECT_EQ(en_disco, alm->usuarios());
    EXPECT_EQ(claves(en_disco), (std::vector<std::string>{"ana", "beto", "Íñigo"}));

    const Json& reg = en_disco.at("beto");
    EXPECT_EQ(reg.at("rol"), "usuario");
    EXPECT_EQ(en_disco.at("Íñigo").at("rol"), "admin");
    // The hash is computed over the raw salt, so the stored base64 text has to be decoded before
    // the hash can be recomputed.
    const Bytes salt_auth = _b64d(reg.at("salt_auth").get<std::string>());
    EXPECT_EQ(salt_auth.size(), 16u);
    EXPECT_EQ(_b64d(reg.at("salt_kek").get<std::string>()).size(), 16u);
    EXPECT_NE(reg.at("salt_auth"), en_disco.at("ana").at("salt_auth"));
    EXPECT_EQ(reg.at("hash"), hash_acceso(PWD_BETO, salt_auth, ITER_PRUEBA));
    EXPECT_EQ(reg.at("creado"), texto_local(ahora(), FMT_AHORA));
    EXPECT_EQ(reg.at("intentos"), 0);
    EXPECT_EQ(reg.at("bloqueado_hasta"), "");
    // Each record wraps the key under its own password, yet both must yield the same vault key, or
    // the two users could not read one vault.
    EXPECT_EQ(clave_de("beto", PWD_BETO), clave_de("ana", PWD_ANA));

    // Creating a user leaves the creator logged in.
    EXPECT_EQ(alm->usuario_activo(), "ana");
    // An entry saved by ana and then read in Íñigo's session proves the wrapped key works through
    // a real login.
    alm->nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
    alm->bloquear();
    ASSERT_TRUE(alm->login("Íñigo", PWD_CARO).ok);
    EXPECT_TRUE(alm->es_admin());
    EXPECT_EQ(nombres(alm->entradas_visibles()), std::vector<std::string>{"banco"});
}

TEST_F(AlmacenUsuarios, NombreRepetidoSeRechazaYNoCambiaNada) {
    auto alm = preparar(true);
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    const Json usuarios = alm->usuarios();
    // Trying beto's own role and the other one shows that a repeated name cannot serve to change a
    // role.
    for (const std::string rol : {"usuario", "admin"}) {
        SCOPED_TRACE(rol);
        try {
            alm->crear_usuario("beto", "otra-clave-123", rol);
            // ADD_FAILURE lets the loop go on to the next role, where FAIL would leave the test.
            ADD_FAILURE() << "sin error";
        } catch (const ErrorAlmacen& e) {
            EXPECT_STREQ(e.what(), "Ya existe ese usuario");
        }
        EXPECT_EQ(alm->usuarios(), usuarios);
        EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
    }
    alm->bloquear();
    // The old password still opens the store, so "otra-clave-123" replaced nothing.
    EXPECT_TRUE(alm->login("beto", PWD_BETO).ok);
}

// An entry limited to a user named "*" would be open to everyone.
TEST_F(AlmacenUsuarios, NadiePuedeLlamarseAsterisco) {
    auto alm = preparar();
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    try {
        alm->crear_usuario("*", "otra-clave-123", ROL_USUARIO);
        ADD_FAILURE() << "sin error";
    } catch (const ErrorAlmacen& e) {
        EXPECT_STREQ(e.what(), NOMBRE_RESERVADO);
    }
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);

    // The first admin is created by another method on a store without users, so the reserved name
    // is checked there too, and no users file may appear.
    EntornoAlmacen otro;
    EXPECT_THROW(otro.abrir()->crear_primer_admin("*", PWD_ANA), ErrorAlmacen);
    EXPECT_FALSE(std::filesystem::exists(otro.rutas.F_USUARIOS));
}

TEST_F(AlmacenUsuarios, NombresQueSoloDifierenEnMayusculasSonOtros) {
    auto alm = preparar(true);
    alm->crear_usuario("Beto", "Mayuscula-clave-1", ROL_ADMIN);
    alm->crear_usuario("BETO", "Otra-clave-distinta", ROL_USUARIO);
    // Insertion order is expected: sorting by bytes would give BETO, Beto, ana, beto, caro.
    EXPECT_EQ(claves(alm->usuarios()), (std::vector<std::string>{"ana", "beto", "caro", "Beto", "BETO"}));
    alm->bloquear();
    EXPECT_TRUE(alm->login("beto", PWD_BETO).ok);
    EXPECT_FALSE(alm->es_admin());
    alm->bloquear();
    EXPECT_FALSE(alm->login("Beto", PWD_BETO).ok);
    EXPECT_TRUE(alm->login("Beto", "Mayuscula-clave-1").ok);
    EXPECT_TRUE(alm->es_admin());
}

TEST_F(AlmacenUsuarios, RolDesconocidoEsUnErrorDeProgramacion) {
    auto alm = preparar();
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    // Near misses in case ("Admin") and length ("usuarios") show that roles are matched exactly
    // and that no default is used.
    for (const std::string rol : {"", "Admin", "invitado", "usuarios"}) {
        SCOPED_TRACE(rol);
        EXPECT_THROW(alm->crear_usuario("beto", PWD_BETO, rol), std::invalid_argument);
        EXPECT_FALSE(alm->usuarios().contains("beto"));
        EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
    }
}

TEST_F(AlmacenUsuarios, EliminarUsuarioConservaSusEntradas) {
    auto alm = preparar(true);
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    alm->nueva_entrada(entrada("de beto", "Tq7#mPz!2wLx", Json::array()));
    alm->bloquear();
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    alm->nueva_entrada(entrada("para beto", "Tq7#mPz!2wLy", Json::array({"beto"})));
    const Json boveda = alm->boveda();

    alm->eliminar_usuario("beto");
    EXPECT_FALSE(alm->usuarios().contains("beto"));
    EXPECT_FALSE(usuarios_en_disco().at("usuarios").contains("beto"));
    // The entries stay; the keys of the vault, which the deleted user had, do not.
    EXPECT_EQ(alm->boveda()["entradas"], boveda["entradas"]);
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA))["entradas"], boveda["entradas"]);

    // An absent name is no error.
    alm->eliminar_usuario("beto");
    alm->eliminar_usuario("nadie");
    EXPECT_EQ(claves(usuarios_en_disco().at("usuarios")), (std::vector<std::string>{"ana", "caro"}));

    alm->bloquear();
    EXPECT_EQ(par(alm->login("beto", PWD_BETO)), (Par{false, "Usuario o contraseña incorrectos"}));

    // Someone created later under the same name sees them again.
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    alm->crear_usuario("beto", "Beto-nuevo-2025", ROL_USUARIO);
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", "Beto-nuevo-2025").ok);
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"de beto", "para beto"}));
}

TEST_F(AlmacenUsuarios, CambiarPasswordLevantaElBloqueoYAbreLasMismasEntradas) {
    auto alm = preparar(true);
    alm->nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
    alm->nueva_entrada(entrada("correo", "Tq7#mPz!2wLy", Json::array({"beto"})));
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    // Copies the entries themselves, because entradas_visibles() gives pointers and the store is
    // locked before the comparison.
    const Json visibles_antes = [&] {
        Json r = Json::array();
        for (const auto* e : alm->entradas_visibles())
            r.push_back(*e);
        return r;
    }();
    alm->bloquear();
    // Five wrong passwords reach the limit shown in "(1/5)", so the record starts this test with a
    // block in force.
    for (int i = 0; i < 5; ++i)
        alm->login("beto", "mala");
    ASSERT_NE(registro_en_disco("beto").at("bloqueado_hasta"), "");
    const Json antes = registro_en_disco("beto");

    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    // With the clock moved, an unchanged "creado" shows that the date was kept and not stamped
    // again.
    avanzar(1h);
    alm->cambiar_password("beto", "Nueva-clave-Beto");
    const Json reg = registro_en_disco("beto");
    EXPECT_EQ(reg, alm->usuarios().at("beto"));
    EXPECT_EQ(reg.at("rol"), antes.at("rol"));
    EXPECT_EQ(reg.at("creado"), antes.at("creado"));
    EXPECT_EQ(reg.at("intentos"), 0);
    EXPECT_EQ(reg.at("bloqueado_hasta"), "");
    // New salts change both the hash and the wrapping, while the vault key inside stays the same,
    // as the clave_de comparison below checks.
    for (const char* m : {"salt_auth", "hash", "salt_kek", "clave_envuelta"}) {
        SCOPED_TRACE(m);
        EXPECT_NE(reg.at(m), antes.at(m));
    }
    EXPECT_EQ(_b64d(reg.at("salt_auth").get<std::string>()).size(), 16u);
    EXPECT_EQ(_b64d(reg.at("salt_kek").get<std::string>()).size(), 16u);
    EXPECT_EQ(clave_de("beto", "Nueva-clave-Beto"), clave_de("ana", PWD_ANA));
    EXPECT_EQ(alm->usuario_activo(), "ana");

    alm->bloquear();
    // The count restarts at 1 of 5, which proves that the five earlier failures were cleared.
    EXPECT_EQ(par(alm->login("beto", PWD_BETO)), (Par{false, "Usuario o contraseña incorrectos (1/5)"}));
    ASSERT_EQ(par(alm->login("beto", "Nueva-clave-Beto")), (Par{true, ""}));
    Json visibles = Json::array();
    for (const auto* e : alm->entradas_visibles())
        visibles.push_back(*e);
    EXPECT_EQ(visibles, visibles_antes);
}

TEST_F(AlmacenUsuarios, CambiarPasswordDeUnUsuarioQueNoExiste) {
    auto alm = preparar();
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    EXPECT_THROW(alm->cambiar_password("nadie", "Clave-cualquiera"), ErrorAlmacen);
    // "ana" exists but "Ana" does not: the name must match exactly here as well.
    EXPECT_THROW(alm->cambiar_password("Ana", "Clave-cualquiera"), ErrorAlmacen);
    EXPECT_FALSE(alm->usuarios().contains("nadie"));
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
}

TEST_F(AlmacenUsuarios, SinDesbloquearNoSeTocanLosUsuarios) {
    // A new or changed password must wrap the vault key, which only an unlocked store holds.
    auto alm = preparar(true);
    alm->bloquear();
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    // Any exception will do; what matters is that the call fails and the file stays as it was.
    EXPECT_ANY_THROW(alm->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO));
    EXPECT_ANY_THROW(alm->cambiar_password("beto", "Clave-de-Beto-2"));
    EXPECT_FALSE(alm->usuarios().contains("dani"));
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
    EXPECT_TRUE(alm->login("beto", PWD_BETO).ok);
}

} // namespace
} // namespace zunvela
