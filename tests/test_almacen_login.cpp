#include "store/almacen.hpp"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "almacen_prueba.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/reloj.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string MAL = "Usuario o contraseña incorrectos";
// The fifth failure answers with this text instead of a count, so mal() is used here for 1 to 4.
const std::string BLOQUEADA = "5 intentos fallidos: cuenta bloqueada 5 minutos";

std::string mal(int n) {
    return MAL + " (" + std::to_string(n) + "/5)";
}
std::string quedan(int minutos) {
    return "Cuenta bloqueada. Inténtalo en " + std::to_string(minutos) + " min";
}

// Compared as parsed JSON, so spacing is free, but the order of the array still counts.
const Json CATEGORIAS = Json::parse(R"([
    {"nombre": "Bancos", "color": "#3FA97C"},
    {"nombre": "Email", "color": "#56A6C2"},
    {"nombre": "Redes sociales", "color": "#D97BA1"},
    {"nombre": "Proveedores", "color": "#D9A441"},
    {"nombre": "Software", "color": "#9B7EDE"},
    {"nombre": "Administración", "color": "#C96B5E"},
    {"nombre": "Otros", "color": "#8DA3B5"}
])");

class AlmacenLogin : public AlmacenPrueba {
protected:
    // Five wrong passwords; returns the end of the lock-out.
    Instante bloquear_ana(Almacen& alm) {
        // The clock does not move between attempts, so the fifth failure, the one that starts the
        // lock-out, happens at the instant read after the loop.
        for (int i = 0; i < 5; ++i)
            alm.login("ana", "mala");
        return ahora() + 5min;
    }
};

TEST_F(AlmacenLogin, PrimerAdminEscribeAmbosArchivosYQuedaDentro) {
    auto alm = abrir();
    EXPECT_FALSE(alm->hay_usuarios());
    EXPECT_FALSE(alm->desbloqueado());

    // No value means that there was no earlier vault to put aside;
    // PrimerAdminApartaUnaBovedaHuerfana covers the other case.
    EXPECT_EQ(alm->crear_primer_admin("ana", PWD_ANA), std::nullopt);
    EXPECT_TRUE(alm->desbloqueado());
    EXPECT_EQ(alm->usuario_activo(), "ana");
    EXPECT_TRUE(alm->es_admin());
    EXPECT_TRUE(alm->hay_usuarios());
    ASSERT_TRUE(fs::exists(rutas.F_BOVEDA));
    ASSERT_TRUE(fs::exists(rutas.F_USUARIOS));

    const Json usuarios = usuarios_en_disco().at("usuarios");
    ASSERT_EQ(usuarios.size(), 1u);
    const Json& reg = usuarios.at("ana");
    EXPECT_EQ(reg.at("rol"), "admin");
    const Bytes salt_auth = _b64d(reg.at("salt_auth").get<std::string>());
    const Bytes salt_kek = _b64d(reg.at("salt_kek").get<std::string>());
    EXPECT_EQ(salt_auth.size(), 16u);
    EXPECT_EQ(salt_kek.size(), 16u);
    // The login hash and the wrapping key come from the same password, so separate salts keep the
    // two derivations apart.
    EXPECT_NE(salt_auth, salt_kek);
    // Recomputed from the salt on disk, which ties together the salt's encoding, the password and
    // the iteration count.
    EXPECT_EQ(reg.at("hash"), hash_acceso(PWD_ANA, salt_auth, ITER_PRUEBA));
    EXPECT_EQ(reg.at("creado"), texto_local(ahora(), FMT_AHORA));
    EXPECT_EQ(reg.at("intentos"), 0);
    EXPECT_EQ(reg.at("bloqueado_hasta"), "");

    // Unwraps the key from ana's record on disk, so the comparison below proves that the two files
    // belong together and not just that memory is right.
    const Secreto clave = clave_de("ana", PWD_ANA);
    EXPECT_EQ(clave.size(), 32u);
    const Json en_disco = boveda_en_disco(clave);
    EXPECT_EQ(en_disco, alm->boveda());
    EXPECT_EQ(en_disco.at("entradas"), Json::array());
    EXPECT_EQ(en_disco.at("categorias"), CATEGORIAS);

    // A second store over the same files knows the users at once but stays closed until a login
    // supplies the key.
    auto otro = abrir();
    EXPECT_TRUE(otro->hay_usuarios());
    EXPECT_FALSE(otro->desbloqueado());
    EXPECT_EQ(par(otro->login("ana", PWD_ANA)), (Par{true, ""}));
    EXPECT_EQ(otro->boveda().at("categorias"), CATEGORIAS);
    EXPECT_TRUE(otro->boveda().at("entradas").empty());
}

// Both vaults have the same user name and password, so a key that depended on those alone would
// come out equal here.
TEST_F(AlmacenLogin, CadaVaultNuevoTieneSuPropiaClave) {
    preparar();
    EntornoAlmacen otro;
    otro.preparar();
    EXPECT_NE(clave_de("ana", PWD_ANA), otro.clave_de("ana", PWD_ANA));
}

TEST_F(AlmacenLogin, CincoFallosBloqueanYAlCaducarEntraConLaCuentaACero) {
    // The first store is dropped at once; the one under test starts from what is on disk.
    preparar()->bloquear();
    auto alm = abrir();
    const std::string esperados[] = {mal(1), mal(2), mal(3), mal(4), BLOQUEADA};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i + 1);
        // Time passes between attempts to show that the lock-out runs from the fifth failure and
        // not from the first.
        avanzar(7s);
        EXPECT_EQ(par(alm->login("ana", "Clave-de-Ana-2025")), (Par{false, esperados[i]}));
        const Json reg = registro_en_disco("ana");
        EXPECT_EQ(reg.at("intentos"), i + 1);
        // The end is written with the fifth failure and not before; i counts from 0, so that is i
        // == 4.
        EXPECT_EQ(reg.at("bloqueado_hasta"), i < 4 ? "" : texto_local(ahora() + 5min, FMT_BLOQUEO));
        EXPECT_FALSE(alm->desbloqueado());
    }
    // The clock has not moved since the fifth failure, so this is the same instant as the stored
    // end.
    const Instante fin = ahora() + 5min;

    // Refused attempts during the lock-out neither count nor touch the file.
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    avanzar(2min);
    // After 2 of the 5 minutes 180 s are left, and 180 / 60 + 1 = 4. The right password is refused
    // just like a wrong one.
    EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{false, quedan(4)}));
    EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, quedan(4)}));
    EXPECT_FALSE(alm->desbloqueado());
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);

    *instante = fin;
    // The lock-out excludes its own end: at exactly that instant the right password gets in, and
    // the login clears the count of 5.
    EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    EXPECT_TRUE(alm->desbloqueado());
    const Json reg = registro_en_disco("ana");
    EXPECT_EQ(reg.at("intentos"), 0);
    EXPECT_EQ(reg.at("bloqueado_hasta"), "");
}

TEST_F(AlmacenLogin, MinutosQueQuedanDeBloqueo) {
    auto alm = preparar();
    alm->bloquear();
    const Instante fin = bloquear_ana(*alm);
    // The cases below count back from fin, so it must match the stored end to the second.
    ASSERT_EQ(registro_en_disco("ana").at("bloqueado_hasta"), texto_local(fin, FMT_BLOQUEO));
    struct Caso {
        int segundos;
        int minutos;
    };
    // Whole minutes left, rounded down, plus one.
    const Caso casos[] = {{300, 6}, {299, 5}, {241, 5}, {240, 5}, {239, 4},
                          {120, 3}, {61, 2},  {60, 2},  {59, 1},  {1, 1}};
    // A refused attempt does not move the end, so one lock-out serves all the cases.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.segundos);
        *instante = fin - std::chrono::seconds(c.segundos);
        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{false, quedan(c.minutos)}));
    }
    *instante = fin;
    EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);
}

// The stored end has no offset; in the hour the clocks go back it names two instants.
TEST_F(AlmacenLogin, BloqueoEnLaHoraQueSeRepiteDuraCincoMinutos) {
    // Sets the time zone for the whole process and puts it back in the destructor, which also runs
    // when a failed ASSERT leaves the test early.
    struct Zona {
        // Empty when TZ was not set at all, which has to be restored with unsetenv. The value is
        // copied because setenv may invalidate the pointer that getenv returned.
        std::optional<std::string> antes;
        Zona() {
            if (const char* tz = std::getenv("TZ"))
                antes = tz;
            setenv("TZ", "Europe/Madrid", 1);
            // Makes the C library read TZ again; the destructor does the same after restoring it.
            tzset();
        }
        ~Zona() {
            if (antes)
                setenv("TZ", antes->c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } zona;
    using std::chrono::sys_days;
    // 2024-10-27 02:30 local, once in summer time (00:30 UTC) and again in winter time (01:30 UTC).
    for (const Instante inicio :
         {Instante(sys_days{2024y / 10 / 27} + 30min), Instante(sys_days{2024y / 10 / 27} + 90min)}) {
        SCOPED_TRACE(texto_local(inicio, FMT_BLOQUEO));
        EntornoAlmacen e;
        *e.instante = inicio;
        e.preparar()->bloquear();
        auto alm = e.abrir();
        for (int i = 0; i < 5; ++i)
            alm->login("ana", "mala");
        // Both rounds store the same text, for 00:35 UTC and for 01:35 UTC. Taking the first as
        // winter time would stretch the lock-out to 65 minutes; taking the second as summer time
        // would end it 55 minutes before it began.
        ASSERT_EQ(e.registro_en_disco("ana").at("bloqueado_hasta"), "2024-10-27 02:35:00");
        e.avanzar(1min);
        // 240 s are left, and 240 / 60 + 1 = 5, in either reading of the hour.
        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{false, quedan(5)}));
        e.avanzar(4min);
        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    }
}

// A computer with a wrong clock may have written an end weeks ahead: nobody waits more than a lock-out from
// the first attempt that meets it, and the minutes said are the ones left.
TEST_F(AlmacenLogin, UnBloqueoGuardadoMuyLejosNoDuraMasDeCincoMinutos) {
    struct Caso {
        std::chrono::seconds guardado; // the end written, from now
        std::chrono::seconds fin;      // the lock-out's true end, from now
        int minutos;                   // said now
    };
    const Caso casos[] = {
        {5min, 5min, 6},     {5min + 1s, 5min, 6},      {6min, 5min, 6},
        {24h * 21, 5min, 6}, {24h * 365 * 30, 5min, 6}, {4min + 59s, 4min + 59s, 5},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.guardado.count());
        EntornoAlmacen e;
        e.preparar()->bloquear();
        const Instante fin = e.ahora() + c.fin;
        Json u = e.usuarios_en_disco();
        u["usuarios"]["ana"]["intentos"] = 5;
        u["usuarios"]["ana"]["bloqueado_hasta"] = texto_local(e.ahora() + c.guardado, FMT_BLOQUEO);
        escribir_bytes(e.rutas.F_USUARIOS, u.dump());
        auto alm = e.abrir();
        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{false, quedan(c.minutos)}));
        // The end is written back cut, so that another program keeps to it as well.
        EXPECT_EQ(e.registro_en_disco("ana").at("bloqueado_hasta"), texto_local(fin, FMT_BLOQUEO));
        *e.instante = fin - 1s;
        EXPECT_EQ(par(e.abrir()->login("ana", PWD_ANA)), (Par{false, quedan(1)}));
        *e.instante = fin;
        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    }
}

TEST_F(AlmacenLogin, FalloTrasCaducarElBloqueoCuentaComoPrimero) {
    auto alm = preparar();
    alm->bloquear();
    const Instante fin = bloquear_ana(*alm);
    *instante = fin + 1s;
    // The old count of 5 is dropped once the lock-out has run out. Were it kept, this failure
    // would be the sixth and could lock the account again.
    EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, mal(1)}));
    const Json reg = registro_en_disco("ana");
    EXPECT_EQ(reg.at("intentos"), 1);
    EXPECT_EQ(reg.at("bloqueado_hasta"), "");
}

TEST_F(AlmacenLogin, UsuarioDesconocidoNuncaTocaElArchivo) {
    auto alm = preparar();
    alm->bloquear();
    // Gives ana a count of 2, so that a failure booked to the wrong record would show.
    alm->login("ana", "mala");
    alm->login("ana", "mala");
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    // Names are compared exactly: letter case and surrounding spaces make another name.
    for (const std::string nombre : {"nadie", "Ana", "ANA", " ana", "ana ", ""}) {
        SCOPED_TRACE(nombre);
        // ana's right password is used, so the name alone is what makes these fail.
        EXPECT_EQ(par(alm->login(nombre, PWD_ANA)), (Par{false, MAL}));
        EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
        // A leftover temporary file would show that a write had been started.
        EXPECT_FALSE(fs::exists(rutas.DATOS / "usuarios.json.tmp"));
    }
    // The count goes on from 2 to 3: the failures under other names added nothing to it.
    EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, mal(3)}));
}

// The count lives in the file and not in the store: two failures in one object and three in the
// next add up to a lock-out, which a third object then respects.
TEST_F(AlmacenLogin, LaCuentaDeFallosSobreviveAUnNuevoAlmacen) {
    {
        auto alm = preparar();
        alm->bloquear();
        alm->login("ana", "mala");
        alm->login("ana", "mala");
    }
    {
        auto alm = abrir();
        EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, mal(3)}));
        EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, mal(4)}));
        EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, BLOQUEADA}));
    }
    auto alm = abrir();
    avanzar(1min);
    EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{false, quedan(5)}));
}

TEST_F(AlmacenLogin, EntrarPoneLaCuentaACero) {
    auto alm = preparar();
    alm->bloquear();
    // Four failures are one short of the lock-out. Without the reset, the wrong password at the
    // end would be the fifth and not the first.
    for (int i = 0; i < 4; ++i)
        alm->login("ana", "mala");
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    EXPECT_EQ(registro_en_disco("ana").at("intentos"), 0);
    alm->bloquear();
    EXPECT_EQ(par(alm->login("ana", "mala")), (Par{false, mal(1)}));
}

TEST_F(AlmacenLogin, EntrarSinFallosQuePonerACeroNoEscribeNada) {
    auto alm = preparar();
    alm->bloquear();
    // Replacing the file with a new one changes its inode even when the bytes are the same, so
    // this catches a rewrite that comparing text would miss.
    const auto inodo = [&] {
        struct stat st {};
        EXPECT_EQ(::stat(rutas.F_USUARIOS.c_str(), &st), 0);
        return st.st_ino;
    };
    const auto antes = inodo();
    // Held open, so that a rewritten file can never be given the same inode again.
    const std::ifstream abierto(rutas.F_USUARIOS);
    const std::string texto = leer_bytes(rutas.F_USUARIOS);
    // No lock can be taken in a folder where nothing can be created, and none is needed.
    fs::create_directory(rutas.DATOS / ".zunvela.lock");
    // The count is already 0, so this login has nothing to write and must get by without the lock.
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    EXPECT_EQ(inodo(), antes);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), texto);
    // Removed before the second half, where a failure and the login after it both have to write.
    fs::remove(rutas.DATOS / ".zunvela.lock");

    alm->bloquear();
    alm->login("ana", "mala");
    // The file's bytes, not its inode: a freed inode number may well come back for the next file.
    ASSERT_EQ(registro_en_disco("ana").at("intentos"), 1);
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    EXPECT_EQ(registro_en_disco("ana").at("intentos"), 0);
}

TEST_F(AlmacenLogin, BloquearOlvidaClaveBovedaYUsuario) {
    auto alm = preparar(true);
    alm->nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
    // A copy, because bloquear() drops the store's own vault.
    const Json boveda = alm->boveda();

    alm->bloquear();
    EXPECT_FALSE(alm->desbloqueado());
    EXPECT_EQ(alm->usuario_activo(), std::nullopt);
    // A closed store throws instead of handing out an empty vault that could be taken for a real
    // one.
    EXPECT_THROW(alm->boveda(), std::logic_error);
    EXPECT_FALSE(alm->es_admin());
    EXPECT_TRUE(alm->hay_usuarios());
    // The user records stay in memory after locking, since the next login needs them.
    EXPECT_EQ(alm->usuarios().size(), 3u);
    // Locking twice is allowed and changes nothing.
    alm->bloquear();
    EXPECT_FALSE(alm->desbloqueado());

    // Another user's login reads the vault back from disk, and it must equal the copy taken before
    // locking.
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    EXPECT_EQ(alm->usuario_activo(), "beto");
    EXPECT_EQ(alm->boveda(), boveda);
}

TEST_F(AlmacenLogin, EsAdmin) {
    auto alm = preparar(true);
    struct Caso {
        std::string nombre;
        bool admin;
    };
    // Names are matched exactly, so Ana is not ana, and an unknown name gives false instead of
    // throwing.
    const Caso casos[] = {{"ana", true}, {"beto", false}, {"nadie", false}, {"Ana", false}, {"", true}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        EXPECT_EQ(alm->es_admin(c.nombre), c.admin);
    }
    alm->bloquear();
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    // Without a name the answer follows the active user, now beto, while asking for ana by name
    // still gives true.
    EXPECT_FALSE(alm->es_admin());
    EXPECT_FALSE(alm->es_admin(""));
    EXPECT_TRUE(alm->es_admin("ana"));
}

TEST_F(AlmacenLogin, SinArchivoDeBovedaEntraEnUnaBovedaNuevaSinEscribirla) {
    preparar();
    fs::remove(rutas.F_BOVEDA);
    auto alm = abrir();
    EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    EXPECT_TRUE(alm->boveda().at("entradas").empty());
    EXPECT_EQ(alm->boveda().at("categorias"), CATEGORIAS);
    // The login builds the empty vault in memory alone; the first change is what writes it.
    EXPECT_FALSE(fs::exists(rutas.F_BOVEDA));

    alm->nueva_entrada(entrada("correo", "Tq7#mPz!2wLx"));
    // The new file is encrypted with the key already wrapped in ana's record, so the existing
    // users can still open it.
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA)), alm->boveda());
}

TEST_F(AlmacenLogin, PrimerAdminApartaUnaBovedaHuerfana) {
    struct Caso {
        const char* nombre;
        const char* usuarios; // nullptr: no users file
    };
    // Both cases count as having no users, so no record is left that could unwrap a key for the
    // vault found on disk.
    const Caso casos[] = {{"sin archivo de usuarios", nullptr},
                          {"archivo sin usuarios", R"({"version": "1.0", "usuarios": {}})"}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        EntornoAlmacen e;
        fs::create_directories(e.rutas.DATOS);
        if (c.usuarios)
            escribir_bytes(e.rutas.F_USUARIOS, c.usuarios);
        // Plain text and not a vault, so putting it aside must work without decrypting it.
        const std::string vieja = "restos de otra bóveda";
        escribir_bytes(e.rutas.F_BOVEDA, vieja);

        auto alm = e.abrir();
        ASSERT_FALSE(alm->hay_usuarios());
        const auto apartada = alm->crear_primer_admin("ana", PWD_ANA);
        // The name carries the local time to the second, taken from the test's clock, so it can be
        // predicted exactly.
        const fs::path esperada =
            e.rutas.DATOS / ("boveda.enc.huerfana-" + texto_local(e.ahora(), "%Y%m%d-%H%M%S"));
        ASSERT_TRUE(apartada.has_value());
        EXPECT_EQ(*apartada, esperada);
        // The old bytes are moved untouched, and a fresh vault takes the usual path.
        EXPECT_EQ(leer_bytes(esperada), vieja);

        const Json nueva = e.boveda_en_disco(e.clave_de("ana", PWD_ANA));
        EXPECT_TRUE(nueva.at("entradas").empty());
        EXPECT_EQ(nueva.at("categorias"), CATEGORIAS);
        EXPECT_TRUE(alm->desbloqueado());
    }
}

// Records written by one way of deriving open with the other, for login, new users and new passwords.
TEST_F(AlmacenLogin, DerivacionEnParaleloYDeReferenciaSeEntienden) {
    // These options change just the way keys are derived; iteration count and clock are the same
    // as elsewhere, so records must be interchangeable.
    OpcionesAlmacen referencia;
    referencia.iteraciones = ITER_PRUEBA;
    referencia.reloj = reloj();
    referencia.derivacion_de_referencia = true;
    {
        Almacen alm(rutas, referencia);
        alm.crear_primer_admin("ana", PWD_ANA);
        alm.crear_usuario("beto", PWD_BETO, ROL_USUARIO);
    }
    {
        // The second store reads what the reference wrote, then adds a user and a new password for
        // the reference to read in turn.
        auto alm = abrir();
        EXPECT_EQ(par(alm->login("beto", "mala")), (Par{false, mal(1)}));
        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
        alm->crear_usuario("caro", PWD_CARO, ROL_USUARIO);
        alm->cambiar_password("beto", "Beto-nueva-clave-1");
    }
    Almacen alm(rutas, referencia);
    // The old password no longer works. The answer is 1 and not 2, although beto had failed once
    // before, because changing the password cleared his count.
    EXPECT_EQ(par(alm.login("beto", PWD_BETO)), (Par{false, mal(1)}));
    EXPECT_EQ(par(alm.login("caro", PWD_CARO)), (Par{true, ""}));
    alm.bloquear();
    EXPECT_EQ(par(alm.login("beto", "Beto-nueva-clave-1")), (Par{true, ""}));
    EXPECT_EQ(registro_en_disco("beto").at("intentos"), 0);
}

// The one test that pays for the real iteration count, to prove the program uses it.
TEST_F(AlmacenLogin, IdaYVueltaConLasIteracionesReales) {
    OpcionesAlmacen op;
    op.reloj = reloj();
    // iteraciones is left at its default, and this proves that the default is the real count.
    ASSERT_EQ(op.iteraciones, PBKDF2_ITER);
    {
        Almacen alm(rutas, op);
        alm.crear_primer_admin("ana", PWD_ANA);
        alm.nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
    }
    // Checked through OpenSSL's own PBKDF2, not the store's faster one.
    const Json reg = registro_en_disco("ana");
    EXPECT_EQ(reg.at("hash"), hash_acceso(PWD_ANA, _b64d(reg.at("salt_auth").get<std::string>()), PBKDF2_ITER,
                                          ViaPbkdf2::referencia));
    const Secreto kek = derivar_clave(PWD_ANA, _b64d(reg.at("salt_kek").get<std::string>()), PBKDF2_ITER,
                                      ViaPbkdf2::referencia);
    // Unwrapping the 32-byte vault key shows that the wrapping key was derived with the real count
    // as well, and not just the login hash.
    EXPECT_EQ(descifrar(kek, reg.at("clave_envuelta").get<std::string>()).size(), 32u);

    Almacen alm(rutas, op);
    EXPECT_EQ(par(alm.login("ana", PWD_ANA)), (Par{true, ""}));
    EXPECT_EQ(nombres(alm.entradas_visibles()), std::vector<std::string>{"banco"});
}

} // namespace
} // namespace zunvela
