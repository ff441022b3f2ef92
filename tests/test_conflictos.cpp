#include "store/conflictos.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/actividad.hpp"
#include "store/equipo.hpp"
#include "store/papelera.hpp"
#include "store/union.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct CasoNombre {
    const char* nombre;
    const char* original;
    std::optional<Motor> motor;
};

TEST(CopiasEnConflicto, ReconoceLosNombresDeCadaMotorYNingunoMas) {
    const CasoNombre casos[] = {
        {"boveda.sync-conflict-20270101-160149-BIGRMMH.enc", "boveda.enc", Motor::syncthing},
        {"usuarios.sync-conflict-20270101-160149-BIGRMMH.json", "usuarios.json", Motor::syncthing},
        {"boveda.sync-conflict-20270101-160149.enc", "boveda.enc", Motor::syncthing},
        {"boveda.sync-conflict-20270101-160149-BIGRMMH.sync-conflict-20270102-090000-A2B3C4D.enc",
         "boveda.enc", Motor::syncthing},
        {"0000000003.sync-conflict-20270101-160149-BIGRMMH.log", "0000000003.log", Motor::syncthing},
        {"boveda (conflicted copy 2027-01-01 160149).enc", "boveda.enc", Motor::nextcloud},
        {"usuarios (conflicted copy ana 2027-01-01 160149).json", "usuarios.json", Motor::nextcloud},
        {"boveda_conflict-20270101-160149.enc", "boveda.enc", Motor::owncloud},
        {"boveda (PC-ANA's conflicted copy 2027-01-01).enc", "boveda.enc", Motor::dropbox},
        {"boveda (copia en conflicto de PC-ANA 2027-01-01).enc", "boveda.enc", Motor::dropbox},
        {"boveda (Copia en conflicto de PC-ANA 2027-01-01 (1)).enc", "boveda.enc", Motor::dropbox},
        {"usuarios (copie en conflit de PC-ANA 2027-01-01).json", "usuarios.json", Motor::dropbox},
        {"boveda (In Konflikt stehende Kopie von PC-ANA 2027-01-01).enc", "boveda.enc", Motor::dropbox},
        {"boveda-DESKTOP-4F3K2L1.enc", "boveda.enc", Motor::onedrive},
        {"boveda-DESKTOP-4F3K2L1-2.enc", "boveda.enc", Motor::onedrive},
        {"usuarios-Portatil-Ana.json", "usuarios.json", Motor::onedrive},
        // The live file, the program's own files, a user's own copies.
        {"boveda.enc", "boveda.enc", std::nullopt},
        {"boveda.enc.tmp", "boveda.enc", std::nullopt},
        {"boveda.enc.huerfana-20270101-160149", "boveda.enc", std::nullopt},
        {"boveda-copia.enc", "boveda.enc", std::nullopt},
        {"boveda-2024.enc", "boveda.enc", std::nullopt},
        {"boveda-vieja-2.enc", "boveda.enc", std::nullopt},
        {"boveda (1).enc", "boveda.enc", std::nullopt},
        {"boveda (mi copia 2027-01-01).enc", "boveda.enc", std::nullopt},
        {"boveda (conflicted copy).enc", "boveda.enc", std::nullopt},
        {"mi-boveda.sync-conflict-20270101-160149-BIGRMMH.enc", "boveda.enc", std::nullopt},
        // Too long for a computer's name.
        {"boveda-DESKTOP-4F3K2L1ABCDEFGH.enc", "boveda.enc", std::nullopt},
        {"boveda.sync-conflict-2027011-160149-BIGRMMH.enc", "boveda.enc", std::nullopt},
        {"boveda.sync-conflict-20270101-160149-bigrmmh.enc", "boveda.enc", std::nullopt},
        {"boveda.sync-conflict-20270101-160149-BIGRMMH.json", "boveda.enc", std::nullopt},
        {"usuarios.sync-conflict-20270101-160149-BIGRMMH.json", "boveda.enc", std::nullopt},
        {"boveda_conflict-20270101-160149.enc.bak", "boveda.enc", std::nullopt},
    };
    for (const CasoNombre& c : casos)
        EXPECT_EQ(motor_de_copia(c.nombre, c.original), c.motor) << c.nombre;
}

TEST(CopiasEnConflicto, LasBuscaEnLaCarpetaDeDatosYEnLaDeActividad) {
    CarpetaTemporal carpeta;
    const Rutas rutas = rutas_en(carpeta.ruta(), carpeta.ruta() / "datos");
    const fs::path actividad = rutas.DATOS / CARPETA_ACTIVIDAD;
    fs::create_directories(actividad);
    for (const fs::path& p :
         {rutas.F_BOVEDA, rutas.F_USUARIOS, rutas.DATOS / "boveda (conflicted copy 2027-01-01 160149).enc",
          rutas.DATOS / "usuarios-DESKTOP-4F3K2L1.json", rutas.DATOS / "boveda-copia.enc",
          actividad / "0000000001.log", actividad / "0000000001.sync-conflict-20270101-160149-BIGRMMH.log",
          actividad / "notas.sync-conflict-20270101-160149-BIGRMMH.log"})
        escribir_bytes(p, "x");
    const auto copias = buscar_conflictos(rutas);
    ASSERT_EQ(copias.size(), 3u);
    EXPECT_EQ(copias[0].ruta,
              rutas.DATOS / "actividad" / "0000000001.sync-conflict-20270101-160149-BIGRMMH.log");
    EXPECT_EQ(copias[0].original, actividad / "0000000001.log");
    EXPECT_EQ(copias[0].motor, Motor::syncthing);
    EXPECT_EQ(copias[1].original, rutas.F_BOVEDA);
    EXPECT_EQ(copias[1].motor, Motor::nextcloud);
    EXPECT_EQ(copias[2].original, rutas.F_USUARIOS);
    EXPECT_EQ(copias[2].motor, Motor::onedrive);

    CarpetaTemporal vacia;
    EXPECT_TRUE(buscar_conflictos(rutas_en(vacia.ruta(), vacia.ruta() / "no-existe")).empty());
}

const EntradaBoveda* por_nombre(const Json& lista, const std::string& nombre, bool en_papelera = false) {
    for (const Json& x : lista)
        if (texto_de(en_papelera ? x["entrada"] : x, "nombre") == nombre)
            return &x;
    return nullptr;
}

std::vector<std::string> pasadas(const EntradaBoveda& e) {
    std::vector<std::string> r;
    for (const Json& h : historial_de(e))
        r.push_back(texto_de(h, "password"));
    return r;
}

// Two computers that began from the same data folder and changed it apart; the second one's files come back
// into the first one's folder as a sync engine would name them.
class UnionPrueba : public AlmacenPrueba {
protected:
    EntornoAlmacen otro;
    std::string id_doble, id_solo_clave, id_eliminada, id_a_papelera;

    void SetUp() override {
        // Copies of another computer's files come from a sync engine.
        fs::create_directories(rutas.DATOS);
        std::ofstream(rutas.DATOS / MARCA_SINCRONIZADA);
        auto a = preparar(true);
        id_doble = a->nueva_entrada(entrada("Doble", "Doble#Comun-1"));
        id_solo_clave = a->nueva_entrada(entrada("Correo", "Correo#Comun-1"));
        id_eliminada = a->nueva_entrada(entrada("Eliminada", "Eliminada#Comun-1"));
        id_a_papelera = a->nueva_entrada(entrada("Papelera", "Papelera#Comun-1"));
        a.reset();
        otro.instante = instante;
        fs::copy(rutas.DATOS, otro.rutas.DATOS, fs::copy_options::recursive);
    }

    // What each side does while they cannot see each other, in the order of time.
    void cambiar_apart() {
        auto a = abrir();
        ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
        auto b = otro.abrir();
        ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
        avanzar(5s);
        a->editar_entrada(id_solo_clave, EntradaBoveda{{"password", "Correo#Ana-2"}});
        avanzar(5s);
        b->editar_entrada(id_doble, EntradaBoveda{{"password", "Doble#Beto-2"}, {"notas", "desde el otro"}});
        b->nueva_entrada(entrada("Solo-otro", "Otro#Clave-1"));
        b->crear_usuario("dani", "Dani#Clave-1", ROL_USUARIO);
        b->cambiar_password("beto", "Beto#Nueva-2");
        avanzar(5s);
        b->borrar_entrada(id_a_papelera);
        avanzar(5s);
        a->editar_entrada(id_doble, EntradaBoveda{{"password", "Doble#Ana-3"}});
        a->nueva_entrada(entrada("Solo-aqui", "Aqui#Clave-1"));
        a->borrar_entrada(id_eliminada);
        a->vaciar_papelera();
        avanzar(5s);
        b->editar_entrada(id_solo_clave, EntradaBoveda{{"password", "Correo#Beto-3"}});
        for (int i = 0; i < 5; ++i)
            a->login("caro", "mal");
    }

    // What the other side saved, as Syncthing names its copies, and the vault of another folder altogether (a
    // restore on one side) as OneDrive would name it.
    EntornoAlmacen ajeno;
    void dejar_copias() {
        fs::copy_file(otro.rutas.F_BOVEDA, rutas.DATOS / "boveda.sync-conflict-20240315-120025-BIGRMMH.enc");
        fs::copy_file(otro.rutas.F_USUARIOS,
                      rutas.DATOS / "usuarios.sync-conflict-20240315-120025-BIGRMMH.json");
        ajeno.preparar();
        fs::copy_file(ajeno.rutas.F_BOVEDA, rutas.DATOS / "boveda-DESKTOP-4F3K2L1.enc");
    }
};

struct CasoMotor {
    Motor motor;
    const char* boveda;
    const char* usuarios;
};

TEST_F(UnionPrueba, UnaCopiaDeCadaMotorSeUneSinPerderNada) {
    cambiar_apart();
    const Secreto clave = clave_de("ana", PWD_ANA);
    const Json viva_original = boveda_en_disco(clave);
    const Json usuarios_originales = usuarios_en_disco().at("usuarios");
    const CasoMotor casos[] = {
        {Motor::syncthing, "boveda.sync-conflict-20240315-120025-BIGRMMH.enc",
         "usuarios.sync-conflict-20240315-120025-BIGRMMH.json"},
        {Motor::nextcloud, "boveda (conflicted copy 2024-03-15 120025).enc",
         "usuarios (conflicted copy 2024-03-15 120025).json"},
        {Motor::owncloud, "boveda_conflict-20240315-120025.enc", "usuarios_conflict-20240315-120025.json"},
        {Motor::dropbox, "boveda (copia en conflicto de PC-BETO 2024-03-15).enc",
         "usuarios (PC-BETO's conflicted copy 2024-03-15).json"},
        {Motor::onedrive, "boveda-PC-BETO.enc", "usuarios-PC-BETO-1.json"},
    };
    for (const CasoMotor& c : casos) {
        SCOPED_TRACE(c.boveda);
        escribir_bytes(rutas.F_USUARIOS, texto_usuarios(usuarios_originales));
        escribir_bytes(rutas.F_BOVEDA, cifrar(clave, bytes_de(viva_original.dump())));
        fs::copy_file(otro.rutas.F_BOVEDA, rutas.DATOS / c.boveda);
        fs::copy_file(otro.rutas.F_USUARIOS, rutas.DATOS / c.usuarios);
        const auto copias = buscar_conflictos(rutas);
        ASSERT_EQ(copias.size(), 2u);
        Json viva = boveda_en_disco(clave);
        Json usuarios = usuarios_en_disco().at("usuarios");
        for (const CopiaEnConflicto& copia : copias) {
            EXPECT_EQ(copia.motor, c.motor);
            if (copia.original == rutas.F_BOVEDA) {
                const ResultadoUnion r = unir_bovedas(
                    viva, Json::parse(texto_de_secreto(descifrar(clave, leer_bytes(copia.ruta)))));
                EXPECT_EQ(r.anadidas, 1u);
                EXPECT_EQ(r.cambiadas, 3u);
                EXPECT_EQ(r.eliminadas, 0u);
            } else {
                ASSERT_EQ(copia.original, rutas.F_USUARIOS);
                const ResultadoUnion r = unir_usuarios(usuarios, leer_json(copia.ruta).at("usuarios"));
                EXPECT_EQ(r.anadidas, 1u);
                EXPECT_EQ(r.cambiadas, 1u);
            }
            fs::remove(copia.ruta);
        }
        const Json& entradas = viva["entradas"];
        for (const char* n : {"Doble", "Correo", "Solo-otro", "Solo-aqui"})
            EXPECT_NE(por_nombre(entradas, n), nullptr) << n;
        // Deleted for good here after its last change there: it stays deleted.
        EXPECT_EQ(por_nombre(entradas, "Eliminada"), nullptr);
        EXPECT_EQ(por_nombre(viva["papelera"], "Eliminada", true), nullptr);
        // Trashed there after its last change here.
        EXPECT_EQ(por_nombre(entradas, "Papelera"), nullptr);
        EXPECT_NE(por_nombre(viva["papelera"], "Papelera", true), nullptr);
        // The later password wins on either side; the other one is in the history.
        const EntradaBoveda& doble = *por_nombre(entradas, "Doble");
        EXPECT_EQ(doble["password"], "Doble#Ana-3");
        EXPECT_EQ(doble["notas"], "desde el otro");
        EXPECT_EQ(pasadas(doble), (std::vector<std::string>{"Doble#Comun-1", "Doble#Beto-2"}));
        const EntradaBoveda& correo = *por_nombre(entradas, "Correo");
        EXPECT_EQ(correo["password"], "Correo#Beto-3");
        EXPECT_EQ(pasadas(correo), (std::vector<std::string>{"Correo#Comun-1", "Correo#Ana-2"}));
        EXPECT_EQ(historial_de(correo).back()["cambiado_por"], "ana");
        EXPECT_EQ(historial_de(correo).back()["cambiado_el"], "2024-03-15 12:00");

        // The merged files as the program reads them: users of both sides log in, the lock-out holds.
        escribir_bytes(rutas.F_USUARIOS, texto_usuarios(usuarios));
        escribir_bytes(rutas.F_BOVEDA, cifrar(clave, bytes_de(viva.dump())));
        auto alm = abrir();
        EXPECT_TRUE(alm->login("dani", "Dani#Clave-1").ok);
        EXPECT_EQ(nombres(alm->entradas_visibles()),
                  (std::vector<std::string>{"Doble", "Correo", "Solo-aqui", "Solo-otro"}));
        EXPECT_TRUE(alm->login("beto", "Beto#Nueva-2").ok);
        EXPECT_FALSE(alm->login("caro", PWD_CARO).ok);
        EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);

        // The same copy again changes nothing: a deletion does not come back on a second look either.
        const Json otra = otro.boveda_en_disco(clave);
        Json de_nuevo = viva;
        const ResultadoUnion r = unir_bovedas(de_nuevo, otra);
        EXPECT_EQ(r.anadidas + r.cambiadas + r.eliminadas, 0u);
        EXPECT_EQ(de_nuevo, viva);
    }
}

// The one-time code's secret is kept like the password: the one that loses goes into its own history.
TEST_F(UnionPrueba, ElSecretoDelCodigoQuePierdeQuedaEnSuHistorial) {
    const char* comun = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    const char* de_beto = "otpauth://totp/Banco:ana?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";
    const char* de_ana = "otpauth://totp/Banco:ana?secret=MFRGGZDFMZTWQ2LKMFRGGZDFMZTWQ2LK";
    {
        auto a = abrir();
        ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
        a->editar_entrada(id_doble, EntradaBoveda{{"totp", comun}});
    }
    fs::remove_all(otro.rutas.DATOS);
    fs::copy(rutas.DATOS, otro.rutas.DATOS, fs::copy_options::recursive);
    auto a = abrir();
    ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
    auto b = otro.abrir();
    ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
    avanzar(5s);
    b->editar_entrada(id_doble, EntradaBoveda{{"totp", de_beto}});
    avanzar(5s);
    a->editar_entrada(id_doble, EntradaBoveda{{"totp", de_ana}});

    const Secreto clave = clave_de("ana", PWD_ANA);
    Json viva = boveda_en_disco(clave);
    const ResultadoUnion r = unir_bovedas(viva, otro.boveda_en_disco(clave));
    EXPECT_EQ(r.cambiadas, 1u);
    const EntradaBoveda& doble = *por_nombre(viva["entradas"], "Doble");
    EXPECT_EQ(doble["totp"], de_ana);
    std::vector<std::string> viejos;
    for (const Json& h : doble["historial_totp"])
        viejos.push_back(texto_de(h, "totp"));
    EXPECT_EQ(viejos, (std::vector<std::string>{comun, de_beto}));
    // The password was not touched on either side: its history is as it was.
    EXPECT_EQ(pasadas(doble), pasadas(*por_nombre(boveda_en_disco(clave)["entradas"], "Doble")));
}

// The folder taken for a synced one while the object lives.
struct ComoSincronizada {
    ComoSincronizada() { ::setenv(VARIABLE_SINCRONIZADA, "1", 1); }
    ~ComoSincronizada() { ::unsetenv(VARIABLE_SINCRONIZADA); }
    ComoSincronizada(const ComoSincronizada&) = delete;
    ComoSincronizada& operator=(const ComoSincronizada&) = delete;
};

// An engine checks a file and renames another computer's over it in two steps: this program's write can land
// between them and be replaced with no conflict copy. What this program held comes back with its next change,
// or at its next look when it changes nothing.
TEST_F(UnionPrueba, EnUnaCarpetaSincronizadaLoQueElMotorPisaSinCopiaVuelve) {
    const ComoSincronizada sincronizada;
    const Secreto clave = clave_de("ana", PWD_ANA);
    auto a = abrir();
    ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
    const auto pisar_con = [&](const std::string& vieja) {
        const fs::path tmp = rutas.DATOS / ".motor.tmp";
        escribir_bytes(tmp, vieja);
        fs::rename(tmp, rutas.F_BOVEDA);
    };
    std::string vieja = leer_bytes(rutas.F_BOVEDA);
    avanzar(5s);
    a->editar_entrada(id_solo_clave, EntradaBoveda{{"password", "Correo#Ana-2"}});
    pisar_con(vieja);
    avanzar(5s);
    a->nueva_entrada(entrada("Nueva", "Nueva#Clave-1"));
    Json viva = boveda_en_disco(clave);
    EXPECT_EQ((*por_nombre(viva["entradas"], "Correo"))["password"], "Correo#Ana-2");
    EXPECT_NE(por_nombre(viva["entradas"], "Nueva"), nullptr);

    vieja = leer_bytes(rutas.F_BOVEDA);
    avanzar(5s);
    a->editar_entrada(id_doble, EntradaBoveda{{"password", "Doble#Ana-2"}});
    pisar_con(vieja);
    // What the user sees does not change: the file is made to hold it again.
    EXPECT_FALSE(a->refrescar_boveda());
    viva = boveda_en_disco(clave);
    EXPECT_EQ((*por_nombre(viva["entradas"], "Doble"))["password"], "Doble#Ana-2");
    EXPECT_EQ(pasadas(*por_nombre(viva["entradas"], "Doble")), (std::vector<std::string>{"Doble#Comun-1"}));
}

TEST_F(UnionPrueba, LoEliminadoAllaSeVaDeAquiSalvoQueAquiCambiaraDespues) {
    auto b = otro.abrir();
    ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
    b->borrar_entrada(id_eliminada);
    b->borrar_entrada(id_doble);
    avanzar(10s);
    b->vaciar_papelera();
    b.reset();
    auto a = abrir();
    ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
    avanzar(10s);
    a->editar_entrada(id_doble, EntradaBoveda{{"notas", "cambiada aqui despues"}});
    const Secreto clave = clave_de("ana", PWD_ANA);
    Json viva = boveda_en_disco(clave);
    const ResultadoUnion r = unir_bovedas(viva, otro.boveda_en_disco(clave));
    EXPECT_EQ(r.eliminadas, 1u);
    EXPECT_EQ(por_nombre(viva["entradas"], "Eliminada"), nullptr);
    EXPECT_NE(por_nombre(viva["entradas"], "Doble"), nullptr);
    ASSERT_EQ(eliminadas_de(viva).size(), 2u);
    EXPECT_EQ(eliminadas_de(viva)[0]["el"], "2024-03-15 12:00:10");
}

TEST_F(UnionPrueba, LoRestauradoAquiNoVuelveALaPapeleraDeUnaCopiaVieja) {
    auto a = abrir();
    ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
    a->borrar_entrada(id_a_papelera);
    fs::copy_file(rutas.F_BOVEDA, otro.rutas.F_BOVEDA, fs::copy_options::overwrite_existing);
    avanzar(10s);
    EXPECT_TRUE(a->restaurar_entrada(id_a_papelera));
    const Secreto clave = clave_de("ana", PWD_ANA);
    Json viva = boveda_en_disco(clave);
    const Json antes = viva;
    unir_bovedas(viva, otro.boveda_en_disco(clave));
    EXPECT_EQ(viva, antes);
    // Merged the other way, the restore wins as well.
    Json vieja = otro.boveda_en_disco(clave);
    unir_bovedas(vieja, antes);
    EXPECT_NE(por_nombre(vieja["entradas"], "Papelera"), nullptr);
    EXPECT_TRUE(papelera_de(vieja).empty());
}

std::vector<std::string> apartados(const fs::path& carpeta) {
    std::vector<std::string> r;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(carpeta, ec))
        r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
}

TEST_F(UnionPrueba, AlEntrarYAlRefrescarSeUnenLasCopiasYSeApartanSinBorrarse) {
    cambiar_apart();
    dejar_copias();
    // Another vault altogether, as a restore on one side leaves it: set aside untouched.
    fs::copy_file(ajeno.rutas.F_USUARIOS, rutas.DATOS / "usuarios (conflicted copy 2024-03-15 120030).json");
    const std::string boveda_ajena = leer_bytes(ajeno.rutas.F_BOVEDA);

    auto alm = abrir();
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    EXPECT_EQ(nombres(alm->entradas_visibles()),
              (std::vector<std::string>{"Doble", "Correo", "Solo-aqui", "Solo-otro"}));
    EXPECT_TRUE(buscar_conflictos(rutas).empty());
    const fs::path conflictos = rutas.DATOS / CARPETA_CONFLICTOS;
    EXPECT_EQ(apartados(conflictos),
              (std::vector<std::string>{
                  "apartada-20240315-120025-boveda-DESKTOP-4F3K2L1.enc",
                  "apartada-20240315-120025-usuarios (conflicted copy 2024-03-15 120030).json",
                  "unida-20240315-120025-boveda.sync-conflict-20240315-120025-BIGRMMH.enc",
                  "unida-20240315-120025-usuarios.sync-conflict-20240315-120025-BIGRMMH.json"}));
    EXPECT_EQ(leer_bytes(conflictos / "apartada-20240315-120025-boveda-DESKTOP-4F3K2L1.enc"), boveda_ajena);
    EXPECT_EQ(alm->usuarios().size(), 4u);
    EXPECT_TRUE(abrir()->login("dani", "Dani#Clave-1").ok);
    EXPECT_TRUE(abrir()->login("beto", "Beto#Nueva-2").ok);

    // A copy that arrives while the session is open merges at the next refresh.
    {
        auto b = otro.abrir();
        ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
        b->nueva_entrada(entrada("Mas-otro", "Mas#Clave-1"));
    }
    fs::copy_file(otro.rutas.F_BOVEDA, rutas.DATOS / "boveda (conflicted copy 2024-03-15 120040).enc");
    EXPECT_TRUE(alm->refrescar_boveda());
    EXPECT_EQ(nombres(alm->entradas_visibles()),
              (std::vector<std::string>{"Doble", "Correo", "Solo-aqui", "Solo-otro", "Mas-otro"}));
    EXPECT_TRUE(buscar_conflictos(rutas).empty());
    EXPECT_FALSE(alm->refrescar_boveda());
}

TEST_F(UnionPrueba, UnaUnionQueNoSeEscribeDejaLasCopiasParaLaProxima) {
    cambiar_apart();
    const fs::path copia = rutas.DATOS / "boveda_conflict-20240315-120025.enc";
    fs::copy_file(otro.rutas.F_BOVEDA, copia);
    const fs::path estorbo = rutas.F_BOVEDA.string() + ".tmp";
    fs::create_directory(estorbo);
    auto alm = abrir();
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    // Nothing of the copy, in memory either.
    EXPECT_EQ(nombres(alm->entradas_visibles()),
              (std::vector<std::string>{"Doble", "Correo", "Papelera", "Solo-aqui"}));
    EXPECT_TRUE(fs::exists(copia));
    EXPECT_FALSE(alm->refrescar_boveda());
    fs::remove(estorbo);
    EXPECT_TRUE(alm->refrescar_boveda());
    EXPECT_FALSE(fs::exists(copia));
    EXPECT_EQ(nombres(alm->entradas_visibles()),
              (std::vector<std::string>{"Doble", "Correo", "Solo-aqui", "Solo-otro"}));
}

TEST_F(UnionPrueba, UnUsuarioEliminadoNoVuelveDeLaCopiaDeOtroEquipoPeroUnoCreadoDeNuevoSi) {
    {
        auto b = otro.abrir();
        ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
        b->crear_usuario("dani", "Dani#Clave-1", ROL_USUARIO);
    }
    avanzar(5s);
    {
        auto a = abrir();
        ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
        a->eliminar_usuario("beto");
    }
    ASSERT_TRUE(usuarios_en_disco().at(ELIMINADOS).contains("beto"));
    const auto unir_copia = [&](const char* nombre, const char* boveda = nullptr) {
        fs::copy_file(otro.rutas.F_USUARIOS, rutas.DATOS / nombre);
        if (boveda)
            fs::copy_file(otro.rutas.F_BOVEDA, rutas.DATOS / boveda);
        auto alm = abrir();
        EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);
        EXPECT_FALSE(alm->hay_conflictos());
    };
    unir_copia("usuarios.sync-conflict-20240315-120025-BIGRMMH.json");
    EXPECT_FALSE(abrir()->login("beto", PWD_BETO).ok);
    EXPECT_TRUE(abrir()->login("dani", "Dani#Clave-1").ok);
    // Merged the other way, the deletion goes there too.
    Json suyos = otro.usuarios_en_disco().at("usuarios");
    Json eliminados = Json::object();
    const Json mios = usuarios_en_disco();
    EXPECT_EQ(unir_usuarios(suyos, mios.at("usuarios"), eliminados, mios.at(ELIMINADOS)).eliminadas, 1u);
    EXPECT_FALSE(suyos.contains("beto"));
    EXPECT_TRUE(eliminados.contains("beto"));

    // Created anew there after the deletion here: someone new, who stays, and the deletion is forgotten.
    avanzar(5s);
    {
        auto b = otro.abrir();
        ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
        b->eliminar_usuario("beto");
        b->crear_usuario("beto", "Beto#Otra-vez-3", ROL_USUARIO);
    }
    EXPECT_FALSE(otro.usuarios_en_disco().contains(ELIMINADOS));
    // Each side deleted a user, and so changed the vault's key: both keys' users get the next one.
    unir_copia("usuarios (conflicted copy 2024-03-15 120030).json",
               "boveda (conflicted copy 2024-03-15 120030).enc");
    EXPECT_TRUE(abrir()->login("beto", "Beto#Otra-vez-3").ok);
    EXPECT_FALSE(usuarios_en_disco().contains(ELIMINADOS));
}

TEST(UnionUsuarios, LasEliminacionesSeOlvidanPasadoSuPlazo) {
    const Json antes = {{"ana", {{"creado", "2024-03-15 12:00"}}},
                        {"beto", {{"creado", "2024-03-15 12:00"}}}};
    const Json despues = {{"ana", {{"creado", "2024-03-15 12:00"}}}};
    const Instante t = instante_local(2024, 3, 15, 12, 0, 0);
    Json eliminados = Json::object();
    anotar_usuarios_eliminados(eliminados, antes, despues, t);
    EXPECT_EQ(eliminados, (Json{{"beto", {{"el", "2024-03-15 12:00:00"}, {"creado", "2024-03-15 12:00"}}}}));
    anotar_usuarios_eliminados(eliminados, despues, despues, t + DIAS_ELIMINADAS - std::chrono::hours(1));
    EXPECT_TRUE(eliminados.contains("beto"));
    anotar_usuarios_eliminados(eliminados, despues, despues, t + DIAS_ELIMINADAS + std::chrono::hours(1));
    EXPECT_TRUE(eliminados.empty());
}

TEST_F(UnionPrueba, UnaUnionQuedaEnElRegistroSeAvisaUnaVezYLaCopiaUnidaSeBorraPasadoSuPlazo) {
    cambiar_apart();
    dejar_copias();
    auto alm = abrir();
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);

    const std::optional<UnionConflictos> u = alm->tomar_union();
    ASSERT_TRUE(u.has_value());
    EXPECT_EQ(u->unidas.size(), 2u);
    EXPECT_EQ(u->apartadas.size(), 1u);
    const std::string texto = "unidos los cambios de otro equipo: 1 entrada añadida, 3 cambiadas, 1 usuario "
                              "añadido y 1 usuario cambiado";
    EXPECT_EQ(texto_union(*u), texto);
    EXPECT_FALSE(alm->tomar_union().has_value());
    std::vector<std::pair<std::string, std::string>> eventos;
    for (const Evento& e : alm->actividad().eventos)
        if (e.tipo == tipo_evento::CAMBIOS_UNIDOS || e.tipo == tipo_evento::COPIA_APARTADA)
            eventos.emplace_back(e.tipo, e.detalle.empty() ? e.nombre : e.detalle);
    EXPECT_EQ(eventos, (std::vector<std::pair<std::string, std::string>>{
                           {std::string(tipo_evento::CAMBIOS_UNIDOS), texto},
                           {std::string(tipo_evento::COPIA_APARTADA),
                            "apartada-20240315-120025-boveda-DESKTOP-4F3K2L1.enc"}}));
    ASSERT_EQ(alm->copias_apartadas().size(), 1u);

    // Nothing new: no event, no notice.
    alm->unir_conflictos();
    EXPECT_FALSE(alm->tomar_union().has_value());
    const fs::path conflictos = rutas.DATOS / CARPETA_CONFLICTOS;
    *instante += DIAS_CONFLICTOS - std::chrono::hours(1);
    alm->unir_conflictos();
    EXPECT_EQ(apartados(conflictos).size(), 3u);
    *instante += std::chrono::hours(2);
    alm->unir_conflictos();
    // What was set aside waits for a person, however old.
    EXPECT_EQ(apartados(conflictos),
              (std::vector<std::string>{"apartada-20240315-120025-boveda-DESKTOP-4F3K2L1.enc"}));
}

// A store whose first write finds `archivo` replaced by the other side's version just before it replaces
// it, as a sync engine may put it in place; `veces` counts the writes.
std::unique_ptr<Almacen> con_reemplazo(const EntornoAlmacen& aqui, const EntornoAlmacen& alla,
                                       const fs::path& archivo, int& veces) {
    OpcionesAlmacen op;
    op.iteraciones = ITER_PRUEBA;
    op.reloj = aqui.reloj();
    op.antes_de_reemplazar = [&veces, archivo, suya = leer_bytes(alla.rutas.DATOS / archivo.filename())] {
        if (veces++ == 0)
            escribir_bytes(archivo, suya);
    };
    auto alm = std::make_unique<Almacen>(aqui.rutas, op);
    EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);
    return alm;
}

TEST_F(UnionPrueba, LaVersionDeOtroEquipoQueLlegaMientrasSeGuardaNoSePierde) {
    {
        auto b = otro.abrir();
        ASSERT_TRUE(b->login("ana", PWD_ANA).ok);
        b->nueva_entrada(entrada("Del-otro", "Otro#Clave-1"));
        b->crear_usuario("dani", "Dani#Clave-1", ROL_USUARIO);
    }
    int veces = 0;
    auto alm = con_reemplazo(*this, otro, rutas.F_BOVEDA, veces);
    alm->nueva_entrada(entrada("De-aqui", "Aqui#Clave-1"));
    EXPECT_EQ(veces, 2);
    const std::vector<std::string> todas = {"Doble",    "Correo",   "Eliminada",
                                            "Papelera", "Del-otro", "De-aqui"};
    EXPECT_EQ(nombres(alm->entradas_visibles()), todas);
    auto luego = abrir();
    ASSERT_TRUE(luego->login("ana", PWD_ANA).ok);
    EXPECT_EQ(nombres(luego->entradas_visibles()), todas);

    veces = 0;
    alm = con_reemplazo(*this, otro, rutas.F_USUARIOS, veces);
    alm->crear_usuario("eva", "Eva#Clave-1", ROL_USUARIO);
    EXPECT_EQ(veces, 2);
    EXPECT_TRUE(abrir()->login("dani", "Dani#Clave-1").ok);
    EXPECT_TRUE(abrir()->login("eva", "Eva#Clave-1").ok);
}

TEST(UnionUsuarios, GanaElRegistroCambiadoDespuesConLosFallosMayoresYElBloqueo) {
    const Json viva = {{"ana",
                        {{"rol", "admin"},
                         {"creado", "2024-03-15 12:00"},
                         {"intentos", 0},
                         {"bloqueado_hasta", ""},
                         {"hash", "h1"}}},
                       {"beto",
                        {{"rol", "usuario"},
                         {"creado", "2024-03-15 12:00"},
                         {"cambiado", "2024-03-15 12:00:00"},
                         {"intentos", 2},
                         {"bloqueado_hasta", ""},
                         {"hash", "b1"}}}};
    const Json otra = {{"beto",
                        {{"rol", "usuario"},
                         {"creado", "2024-03-15 12:00"},
                         {"cambiado", "2024-03-16 09:00:00"},
                         {"intentos", 0},
                         {"bloqueado_hasta", "2024-03-16 09:05:00"},
                         {"hash", "b2"}}},
                       {"dani", {{"rol", "usuario"}, {"creado", "2024-03-16 10:00"}, {"hash", "d1"}}}};
    Json u = viva;
    const ResultadoUnion r = unir_usuarios(u, otra);
    EXPECT_EQ(r.anadidas, 1u);
    EXPECT_EQ(r.cambiadas, 1u);
    std::vector<std::string> orden;
    for (const auto& [nombre, _] : u.items())
        orden.push_back(nombre);
    EXPECT_EQ(orden, (std::vector<std::string>{"ana", "beto", "dani"}));
    EXPECT_EQ(u["ana"], viva["ana"]);
    EXPECT_EQ(u["beto"]["hash"], "b2");
    EXPECT_EQ(u["beto"]["intentos"], 2);
    EXPECT_EQ(u["beto"]["bloqueado_hasta"], "2024-03-16 09:05:00");
    EXPECT_EQ(u["dani"], otra["dani"]);
}

// The same password on both sides, reached through different histories: one side had put the other's lost
// password in its history when it merged, the other edited on from an older one. Both histories are kept.
TEST(UnionBovedas, ConLaMismaContrasenaSeUnenLosDosHistoriales) {
    const auto item = [](const char* pwd, const char* el) {
        return Json{{"password", pwd}, {"cambiado_por", "ana"}, {"cambiado_el", el}};
    };
    const auto boveda = [](Json historial) {
        Json e = {{"id", "0000000000000001"}, {"nombre", "Comun"}, {"password", "Comun#B-4"}};
        e["historial"] = std::move(historial);
        Json b = Json::object();
        b["entradas"] = Json::array({e});
        return b;
    };
    const Json con_la_de_a =
        boveda(Json::array({item("Comun#0", "2024-03-15 12:00"), item("Comun#A-2", "2024-03-15 12:01")}));
    const Json sin_ella = boveda(Json::array({item("Comun#0", "2024-03-15 12:00")}));
    for (const auto& [viva, otra] : {std::pair{sin_ella, con_la_de_a}, std::pair{con_la_de_a, sin_ella}}) {
        Json b = viva;
        unir_bovedas(b, otra);
        std::vector<std::string> pwds;
        for (const Json& h : b["entradas"][0]["historial"])
            pwds.push_back(h["password"]);
        EXPECT_EQ(pwds, (std::vector<std::string>{"Comun#0", "Comun#A-2"}));
    }
}

} // namespace
} // namespace zunvela
