#include "app/carpeta_datos.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "archivos_prueba.hpp"
#include "carpeta_temporal.hpp"

namespace fs = std::filesystem;
using zunvela::pruebas::CarpetaTemporal;
using zunvela::pruebas::escribir_bytes;
using zunvela::pruebas::leer_bytes;
using zunvela::pruebas::nombres_en;

namespace {

// A program folder and a home folder side by side, as on a real machine.
class CarpetaDatos : public ::testing::Test {
protected:
    // Must stay first: members are built in order of declaration, and the paths below are derived
    // from it.
    CarpetaTemporal tmp;
    fs::path base = tmp / "programa";
    fs::path home = tmp / "casa";
    fs::path respaldo = home / "ZunVELA" / "datos";

    // The fallback folder is deliberately not created, so a test can tell whether resolver_datos
    // made it.
    void SetUp() override {
        fs::create_directories(base);
        fs::create_directories(home);
    }
};

TEST_F(CarpetaDatos, PrimerArranqueCreaDatosJuntoAlProgramaSinDejarLaSonda) {
    const auto r = zunvela::resolver_datos(base, home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, base / "datos");
    EXPECT_TRUE(fs::is_directory(base / "datos"));
    EXPECT_TRUE(fs::is_empty(base / "datos"));
    EXPECT_FALSE(fs::exists(home / "ZunVELA")) << "the fallback must not be created when it is not used";
}

// Installed in a system folder (the package's /usr/bin) the program never writes beside itself, not even as
// root.
TEST_F(CarpetaDatos, InstaladoEnElSistemaGuardaEnCasaSinTocarLaCarpetaDelPrograma) {
    const auto r = zunvela::resolver_datos(base, home, base);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, respaldo);
    EXPECT_EQ(r->BASE, base);
    EXPECT_FALSE(fs::exists(base / "datos"));
    EXPECT_TRUE(fs::is_empty(base));

    // Another build folder is still portable: its data stays beside it.
    const auto portable = zunvela::resolver_datos(base, home, tmp / "usr" / "bin");
    ASSERT_TRUE(portable);
    EXPECT_EQ(portable->DATOS, base / "datos");
}

TEST_F(CarpetaDatos, LasCincoRutasSalenDeLaBaseYDeLaCarpetaElegida) {
    const auto r = zunvela::resolver_datos(base, home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->BASE, base);
    EXPECT_EQ(r->DATOS, base / "datos");
    EXPECT_EQ(r->F_USUARIOS, base / "datos" / "usuarios.json");
    EXPECT_EQ(r->F_BOVEDA, base / "datos" / "boveda.enc");
    EXPECT_EQ(r->F_CONFIG, base / "datos" / "config.json");
    EXPECT_EQ(zunvela::VERSION, "1.0");

    // The fallback keeps BASE: it is still where the program lives.
    const auto f = zunvela::resolver_datos("/proc", home);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->BASE, fs::path("/proc"));
    EXPECT_EQ(f->F_USUARIOS, respaldo / "usuarios.json");
    EXPECT_EQ(f->F_BOVEDA, respaldo / "boveda.enc");
    EXPECT_EQ(f->F_CONFIG, respaldo / "config.json");
}

TEST_F(CarpetaDatos, DatosExistentesSeUsanSinTocarSusArchivos) {
    const fs::path datos = base / "datos";
    fs::create_directories(datos);
    const std::string usuarios = "{\"version\": \"1.0\"}", boveda = std::string("\x00\x01sellado\xff", 10);
    escribir_bytes(datos / "usuarios.json", usuarios);
    escribir_bytes(datos / "boveda.enc", boveda);
    // Old times make any rewrite visible.
    const auto antes = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    fs::last_write_time(datos / "usuarios.json", antes);
    fs::last_write_time(datos / "boveda.enc", antes);

    const auto r = zunvela::resolver_datos(base, home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, datos);
    EXPECT_EQ(leer_bytes(datos / "usuarios.json"), usuarios);
    EXPECT_EQ(leer_bytes(datos / "boveda.enc"), boveda);
    EXPECT_EQ(fs::last_write_time(datos / "usuarios.json"), antes);
    EXPECT_EQ(fs::last_write_time(datos / "boveda.enc"), antes);
    EXPECT_EQ(nombres_en(datos), (std::set<std::string>{"boveda.enc", "usuarios.json"}));
}

TEST_F(CarpetaDatos, UnaSondaQueQuedoDeAntesSeBorra) {
    fs::create_directories(base / "datos");
    escribir_bytes(base / "datos" / ".test_escritura", "resto");
    const auto r = zunvela::resolver_datos(base, home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, base / "datos");
    EXPECT_TRUE(fs::is_empty(base / "datos"));
}

TEST_F(CarpetaDatos, UnArchivoLlamadoDatosLlevaAlRespaldoCreadoEnElActo) {
    escribir_bytes(base / "datos", "no soy una carpeta");
    const auto r = zunvela::resolver_datos(base, home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, respaldo);
    EXPECT_TRUE(fs::is_directory(respaldo));
    EXPECT_TRUE(fs::is_empty(respaldo));
    EXPECT_EQ(leer_bytes(base / "datos"), "no soy una carpeta");
}

TEST_F(CarpetaDatos, UnaCarpetaDelProgramaDondeNoSePuedeEscribirLlevaAlRespaldo) {
    // Root ignores permission bits, so the unwritable folder is one no one can create anything in.
    const auto r = zunvela::resolver_datos("/proc", home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, respaldo);
    EXPECT_TRUE(fs::is_directory(respaldo));
    EXPECT_TRUE(fs::is_empty(respaldo));
    // Nobody shares a home folder's data, whatever the umask.
    EXPECT_EQ(fs::status(home / "ZunVELA").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(respaldo).permissions(), fs::perms::owner_all);
}

TEST_F(CarpetaDatos, UnRespaldoConDatosSeUsaTalCual) {
    fs::create_directories(respaldo);
    escribir_bytes(respaldo / "config.json", "{}");
    const auto r = zunvela::resolver_datos("/proc", home);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->DATOS, respaldo);
    EXPECT_EQ(nombres_en(respaldo), (std::set<std::string>{"config.json"}));
}

TEST_F(CarpetaDatos, SinNingunaCarpetaPosibleNoHayRutas) {
    EXPECT_FALSE(zunvela::resolver_datos("/proc", "/proc"));
}

TEST_F(CarpetaDatos, SinCarpetasConocidasNoSeEscribeEnLaCarpetaActual) {
    const fs::path antes = fs::current_path();
    // Relative paths would resolve inside the temporary tree, where "programa" and "casa" really
    // exist. If resolver_datos accepted them, or took an empty path for the current folder, a new
    // folder would show up in the listings below.
    fs::current_path(tmp.ruta());
    const auto r1 = zunvela::resolver_datos("", "");
    const auto r2 = zunvela::resolver_datos("programa", "casa");
    fs::current_path(antes);
    EXPECT_FALSE(r1);
    EXPECT_FALSE(r2);
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"casa", "programa"}));
    EXPECT_TRUE(fs::is_empty(base));
    EXPECT_TRUE(fs::is_empty(home));
}

TEST(CarpetasDelSistema, ElEjecutableVieneDeSuPropiaCarpeta) {
    const fs::path c = zunvela::carpeta_ejecutable();
    EXPECT_TRUE(c.is_absolute());
    EXPECT_TRUE(fs::is_regular_file(c / "zunvela_arranque_tests")) << c;
}

TEST(CarpetasDelSistema, LaCarpetaPersonalEsHomeYSinHomeLaDelUsuario) {
    const char* previo = std::getenv("HOME");
    // Copied to a string because the pointer from getenv may stop being valid once setenv or
    // unsetenv runs.
    const std::optional<std::string> guardado = previo ? std::optional<std::string>(previo) : std::nullopt;

    setenv("HOME", "/algun/sitio", 1);
    const fs::path con_home = zunvela::carpeta_personal();
    unsetenv("HOME");
    const fs::path sin_home = zunvela::carpeta_personal();
    setenv("HOME", "", 1);
    const fs::path home_vacio = zunvela::carpeta_personal();

    // Restored before the assertions: a failed ASSERT_NE returns from the test at once and would
    // leave HOME changed for the tests that follow.
    if (guardado)
        setenv("HOME", guardado->c_str(), 1);
    else
        unsetenv("HOME");

    // The user database is the reference for both cases without a usable HOME: unset, and set to
    // an empty string.
    const passwd* pw = getpwuid(getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(con_home, fs::path("/algun/sitio"));
    EXPECT_EQ(sin_home, fs::path(pw->pw_dir));
    EXPECT_EQ(home_vacio, fs::path(pw->pw_dir));
}

} // namespace
