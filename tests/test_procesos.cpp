// Several real programs on one data folder, and a program killed at random moments while it saves.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "entorno_prueba.hpp"
#include "hijo_prueba.hpp"
#include "proceso_prueba.hpp"
#include "store/almacen.hpp"
#include "store/preferencias.hpp"

extern char** environ;

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Holds the scenarios that run on a local folder and, through RecursoCompartido, on a network
// share. Hijo starts the other programs, whose acknowledgement lines say what they were told was
// saved; the scenarios then open the data anew and require all of it.
class Procesos : public ::testing::Test, public EntornoAlmacen {
protected:
    void SetUp() override { preparar_datos(); }
    // Apart from SetUp so that a derived fixture can point rutas elsewhere first. Its Almacen is
    // gone before any child starts.
    void preparar_datos() {
        Almacen alm(rutas, opciones());
        alm.crear_primer_admin(proceso::ADMIN, proceso::PWD_ADMIN);
        alm.nueva_entrada(entrada(proceso::ENTRADA_COMUN, "Comun#Clave-1"));
    }
    OpcionesAlmacen opciones() const {
        OpcionesAlmacen op;
        op.iteraciones = proceso::ITERACIONES;
        return op;
    }
    // The one data folder as program `k` reaches it: on a network share each mount is another computer.
    std::vector<fs::path> vias;
    // With two mounts, even k go through the first and odd k through the second; without them all
    // share rutas.DATOS.
    fs::path via(std::size_t k) const { return vias.empty() ? rutas.DATOS : vias[k % vias.size()]; }
    Rutas rutas_de(std::size_t k) const { return rutas_en(via(k).parent_path(), via(k)); }

    // What a program starting now finds: a users file it can read and a vault that opens.
    std::unique_ptr<Almacen> entrar(std::size_t k = 0) const {
        auto alm = std::make_unique<Almacen>(rutas_de(k), opciones());
        EXPECT_FALSE(alm->usuarios_danados()) << alm->error_usuarios();
        const ResultadoLogin r = alm->login(proceso::ADMIN, proceso::PWD_ADMIN);
        EXPECT_TRUE(r.ok) << r.mensaje;
        return alm;
    }
    // Points into the vault of alm, so the map must not outlive it. Two entries with one id would
    // become one here and show as a wrong size.
    static std::map<std::string, const EntradaBoveda*> por_id(const Almacen& alm) {
        std::map<std::string, const EntradaBoveda*> r;
        for (const EntradaBoveda& e : alm.boveda()["entradas"])
            r[texto_de(e, "id")] = &e;
        return r;
    }
    void programas_a_la_vez(int programas, int operaciones);
    void matar_al_guardar(int rondas);
};

// Two system accounts of one common group share a folder of that group with the set-group-ID bit (mode 2770),
// as the README sets one up. Only root can make the accounts: elsewhere the test skips, and fails when told
// to leave nothing out.
class DosCuentas : public ::testing::Test {
protected:
    struct Cuenta {
        std::string nombre;
        uid_t uid = 0;
        gid_t gid = 0;
    };
    static int orden(const std::string& o) { return std::system((o + " >/dev/null 2>&1").c_str()); }
    void SetUp() override {
        if (::geteuid() != 0) {
            if (std::getenv("ZUNVELA_SIN_OMITIR"))
                FAIL() << "hace falta ser root para crear las dos cuentas del sistema";
            GTEST_SKIP() << "hace falta ser root para crear las dos cuentas del sistema";
        }
        const std::string sufijo = std::to_string(::getpid());
        grupo_ = "zvgrupo" + sufijo;
        ASSERT_EQ(orden("groupadd " + grupo_), 0) << "groupadd";
        grupo_creado_ = true;
        const group* g = ::getgrnam(grupo_.c_str());
        ASSERT_NE(g, nullptr);
        gid_ = g->gr_gid;
        for (const char* quien : {"zvuno", "zvdos"}) {
            const std::string nombre = quien + sufijo;
            // Each with a group of its own as its primary one, and the common one besides.
            ASSERT_EQ(orden("useradd -M -U -G " + grupo_ + " -s /usr/sbin/nologin " + nombre), 0)
                << "useradd";
            cuentas_.push_back({nombre});
            const passwd* pw = ::getpwnam(nombre.c_str());
            ASSERT_NE(pw, nullptr);
            cuentas_.back().uid = pw->pw_uid;
            cuentas_.back().gid = pw->pw_gid;
        }
        fs::permissions(tmp.ruta(), fs::perms(0755));
        programa_ = tmp / "zunvela_proceso_prueba";
        fs::copy_file(ZUNVELA_PROCESO_PRUEBA, programa_);
        fs::permissions(programa_, fs::perms(0755));
        const fs::path oficina = tmp / "oficina";
        fs::create_directory(oficina);
        ASSERT_EQ(::chown(oficina.c_str(), 0, gid_), 0);
        ASSERT_EQ(::chmod(oficina.c_str(), 02770), 0);
        datos_ = oficina / "datos";
    }
    void TearDown() override {
        for (const Cuenta& c : cuentas_) {
            EXPECT_EQ(orden("userdel " + c.nombre), 0) << "userdel " << c.nombre;
        }
        if (grupo_creado_) {
            EXPECT_EQ(orden("groupdel " + grupo_), 0) << "groupdel " << grupo_;
        }
    }
    // What the test program says, run under account `k`.
    std::vector<std::vector<std::string>> como(std::size_t k, const std::string& modo,
                                               const std::string& nombre) {
        Hijo h({datos_.string(), modo, nombre, "0", "0"},
               {"/usr/bin/setpriv", "--reuid=" + std::to_string(cuentas_[k].uid),
                "--regid=" + std::to_string(cuentas_[k].gid), "--init-groups", "--", programa_.string()});
        h.leer_hasta_el_final();
        h.esperar();
        return h.acuses();
    }
    static std::set<std::string> creadas(const std::vector<std::vector<std::string>>& acuses) {
        std::set<std::string> r;
        for (const auto& a : acuses) {
            EXPECT_NE(a[0], "fallo") << a.back();
            EXPECT_FALSE(a[0] == "ilegibles" && a[1] != "0") << "líneas ilegibles: " << a[1];
            if (a[0] == "creada" && a.size() == 2)
                r.insert(a[1]);
        }
        return r;
    }
    CarpetaTemporal tmp;
    std::string grupo_;
    bool grupo_creado_ = false;
    gid_t gid_ = 0;
    std::vector<Cuenta> cuentas_;
    fs::path programa_;
    fs::path datos_;
};

TEST_F(DosCuentas, ComparteUnaCarpetaDeGrupoYVenUnSoloRegistro) {
    ASSERT_EQ(como(0, "crear", "-"), (std::vector<std::vector<std::string>>{{"creada"}}));
    EXPECT_EQ(creadas(como(0, "cuenta", "uno")), (std::set<std::string>{"uno"}));
    EXPECT_EQ(creadas(como(1, "cuenta", "dos")), (std::set<std::string>{"uno", "dos"}));
    EXPECT_EQ(creadas(como(0, "cuenta", "tres")), (std::set<std::string>{"uno", "dos", "tres"}));

    // Everything made in the folder stays the group's, and its folders hand that on.
    for (auto it = fs::recursive_directory_iterator(datos_.parent_path());
         it != fs::recursive_directory_iterator(); ++it) {
        struct stat st {};
        ASSERT_EQ(::lstat(it->path().c_str(), &st), 0);
        EXPECT_EQ(st.st_gid, gid_) << it->path();
        const unsigned esperado = S_ISDIR(st.st_mode) ? 02770u : 0660u;
        EXPECT_EQ(st.st_mode & 07777, esperado) << it->path();
    }

    // A file the other account may not read is said to be so, and not to be damaged.
    ASSERT_EQ(::chmod((datos_ / "usuarios.json").c_str(), 0600), 0);
    ASSERT_EQ(::chown((datos_ / "usuarios.json").c_str(), cuentas_[0].uid, gid_), 0);
    const auto acuses = como(1, "cuenta", "cuatro");
    ASSERT_FALSE(acuses.empty());
    EXPECT_EQ(acuses[0][0], "fallo");
    EXPECT_THAT(acuses[0].back(), ::testing::HasSubstr("usuarios.json"));
    EXPECT_THAT(acuses[0].back(), ::testing::HasSubstr("permiso"));
    EXPECT_THAT(acuses[0].back(), ::testing::Not(::testing::HasSubstr("dañad")));
}

TEST_F(Procesos, CuatroProgramasALaVezNoPierdenNingunCambio) {
    programas_a_la_vez(4, 60);
}

void Procesos::programas_a_la_vez(const int PROGRAMAS, const int OPERACIONES) {
    std::vector<std::unique_ptr<Hijo>> hijos;
    for (int k = 0; k < PROGRAMAS; ++k)
        hijos.push_back(std::make_unique<Hijo>(std::vector<std::string>{
            via(static_cast<std::size_t>(k)).string(), "mixto", "p" + std::to_string(k),
            std::to_string(OPERACIONES), std::to_string(1000 + k)}));
    for (auto& h : hijos) {
        h->leer_hasta_el_final();
        const int estado = h->esperar();
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << h->salida();
    }

    // What each program was told was saved, replayed in its own order.
    std::map<std::string, std::string> entradas; // id -> notes
    std::set<std::string> borradas;
    std::map<std::string, bool> usuarios;
    std::map<std::string, int> comun;
    std::map<std::string, int> config;
    int cambios = 0;
    int esperas = 0;
    for (auto& h : hijos) {
        for (const auto& a : h->acuses()) {
            ASSERT_FALSE(a.empty());
            ASSERT_NE(a[0], "fallo") << a[1];
            if (a[0] == "dentro")
                continue;
            if (a[0] == "espera") {
                ++esperas;
                continue;
            }
            ++cambios;
            ASSERT_GE(a.size(), 2u);
            if (a[0] == "nueva")
                entradas[a[1]] = "";
            else if (a[0] == "editada")
                entradas[a[1]] = a[2];
            else if (a[0] == "borrada") {
                entradas.erase(a[1]);
                borradas.insert(a[1]);
            } else if (a[0] == "usuario")
                usuarios[a[1]] = true;
            else if (a[0] == "sin_usuario")
                usuarios[a[1]] = false;
            else if (a[0] == "comun")
                comun[a[1]] = std::stoi(a[2]);
            else if (a[0] == "config")
                config[a[1]] = std::stoi(a[2]);
            else
                FAIL() << "acuse desconocido: " << a[0];
        }
    }
    EXPECT_EQ(cambios, PROGRAMAS * OPERACIONES);
    RecordProperty("operaciones", cambios);
    RecordProperty("esperas_agotadas", esperas);

    auto alm = entrar();
    ASSERT_TRUE(alm->desbloqueado());
    const auto ids = por_id(*alm);
    for (const auto& [id, notas] : entradas) {
        ASSERT_TRUE(ids.contains(id)) << id;
        EXPECT_EQ(texto_de(*ids.at(id), "notas"), notas) << id;
    }
    for (const std::string& id : borradas)
        EXPECT_FALSE(ids.contains(id)) << id;
    // Every entry but the shared one was acknowledged by someone.
    EXPECT_EQ(ids.size(), entradas.size() + 1);

    const EntradaBoveda* comun_e = nullptr;
    for (const auto& [id, e] : ids)
        if (texto_de(*e, "nombre") == proceso::ENTRADA_COMUN)
            comun_e = e;
    ASSERT_NE(comun_e, nullptr);
    for (const auto& [miembro, valor] : comun)
        EXPECT_EQ(comun_e->value(miembro, -1), valor) << miembro;

    for (const auto& [nombre, existe] : usuarios)
        EXPECT_EQ(alm->usuarios().contains(nombre), existe) << nombre;
    // A user made by one program while others wrote the file opens the same vault.
    for (const auto& [nombre, existe] : usuarios) {
        if (!existe)
            continue;
        Almacen otro(rutas_de(1), opciones());
        EXPECT_TRUE(otro.login(nombre, proceso::PWD_USUARIOS).ok) << nombre;
        break;
    }

    const Preferencias cfg = cargar_config(rutas.F_CONFIG);
    for (const auto& [miembro, valor] : config)
        EXPECT_EQ(cfg.value(miembro, -1), valor) << miembro;
}

TEST_F(Procesos, CuatroProgramasAnotanSinPerderNingunEvento) {
    constexpr int PROGRAMAS = 4;
    constexpr int EVENTOS = 80;
    std::vector<std::unique_ptr<Hijo>> hijos;
    for (int k = 0; k < PROGRAMAS; ++k)
        hijos.push_back(std::make_unique<Hijo>(std::vector<std::string>{
            rutas.DATOS.string(), "anotar", "a" + std::to_string(k), std::to_string(EVENTOS), "0"}));
    // One program changing the vault and the users meanwhile, holding the same lock.
    hijos.push_back(
        std::make_unique<Hijo>(std::vector<std::string>{rutas.DATOS.string(), "mixto", "m", "40", "77"}));
    // A multiset, because a set would hide an event stored twice.
    std::multiset<std::string> confirmados;
    for (auto& h : hijos) {
        h->leer_hasta_el_final();
        const int estado = h->esperar();
        EXPECT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0) << h->salida();
        for (const auto& a : h->acuses()) {
            ASSERT_NE(a[0], "fallo") << a[1];
            if (a[0] == "evento")
                confirmados.insert(a[1]);
        }
    }
    ASSERT_EQ(confirmados.size(), static_cast<std::size_t>(PROGRAMAS * EVENTOS));

    // Each event exactly once, and each program's in the order it appended them.
    auto alm = entrar();
    std::multiset<std::string> guardados;
    // The next number expected for each name, starting at 0: details must run name-0, name-1 and
    // so on. A lost, repeated or swapped event breaks the count.
    std::map<std::string, int> siguiente;
    for (const Evento& e : alm->actividad().eventos) {
        // The logins and the changes of the other program are recorded too.
        if (e.tipo != tipo_evento::PASSWORD_COPIADA)
            continue;
        guardados.insert(e.detalle);
        EXPECT_EQ(e.detalle, e.nombre + "-" + std::to_string(siguiente[e.nombre]++));
    }
    EXPECT_EQ(guardados, confirmados);
    // The programs started new files under each other.
    const auto archivos =
        std::distance(fs::directory_iterator(rutas.DATOS / CARPETA_ACTIVIDAD), fs::directory_iterator());
    // The division rounds down and leaves out the other records, which can only add files, so this
    // is a lower bound.
    EXPECT_GE(archivos, static_cast<long>(PROGRAMAS * EVENTOS / proceso::EVENTOS_POR_ARCHIVO));
}

// ZUNVELA_MUERTES sets the rounds; unset or empty gives 200, and text that is no number reads as 0
// and becomes 1.
int muertes() {
    if (const char* v = std::getenv("ZUNVELA_MUERTES"); v && *v)
        return std::max(1, std::atoi(v));
    return 200;
}

TEST_F(Procesos, MatadoAlGuardarNoDejaArchivosIlegibles) {
    matar_al_guardar(muertes());
}

// Each round starts a child that keeps adding entries and users, kills it, and logs in afterwards.
// The two sets grow over all rounds, so a kill must not harm what earlier rounds confirmed either.
void Procesos::matar_al_guardar(const int rondas) {
    std::mt19937 azar(std::random_device{}());
    std::set<std::string> entradas;
    std::set<std::string> usuarios;
    int con_acuses = 0;
    for (int ronda = 0; ronda < rondas; ++ronda) {
        SCOPED_TRACE("ronda " + std::to_string(ronda));
        {
            // A million operations: the child must still be at work when it is killed.
            Hijo h({via(static_cast<std::size_t>(ronda)).string(), "sumar", "r" + std::to_string(ronda),
                    "1000000", std::to_string(azar())});
            // Half the kills at any moment from the start, half in the middle of the saving.
            if (ronda % 2 == 0) {
                const auto fin =
                    std::chrono::steady_clock::now() +
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(azar));
                while (std::chrono::steady_clock::now() < fin && h.leer(1ms)) {
                }
            } else {
                const std::size_t lineas = std::uniform_int_distribution<std::size_t>(2, 6)(azar);
                // The limit keeps a stuck child from hanging the test. After the lines, a pause of
                // up to 3 ms moves the kill to a random point of the saving.
                const auto limite = std::chrono::steady_clock::now() + 5s;
                while (h.lineas() < lineas && std::chrono::steady_clock::now() < limite && h.leer(5ms)) {
                }
                std::this_thread::sleep_for(
                    std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(azar)));
            }
            // In this order: once the child is dead it can add no line, and what it had already
            // written can still be read. Taking the acknowledgements before the kill would miss
            // confirmed entries.
            h.matar();
            h.esperar();
            h.leer_hasta_el_final();
            int nuevas = 0;
            for (const auto& a : h.acuses()) {
                ASSERT_NE(a[0], "fallo") << a[1];
                if (a[0] == "nueva") {
                    entradas.insert(a[1]);
                    ++nuevas;
                } else if (a[0] == "usuario") {
                    usuarios.insert(a[1]);
                }
            }
            con_acuses += nuevas > 0;
        }

        // Read back through the other computer's mount, where there is one.
        auto alm = entrar(static_cast<std::size_t>(ronda) + 1);
        ASSERT_TRUE(alm->desbloqueado());
        for (const std::string& u : usuarios)
            ASSERT_TRUE(alm->usuarios().contains(u)) << u;
        const auto ids = por_id(*alm);
        // Only confirmed entries are required. One saved just before the kill may be there without
        // its line, so the count is not compared.
        for (const std::string& id : entradas)
            ASSERT_TRUE(ids.contains(id)) << id;
    }
    RecordProperty("muertes", rondas);
    RecordProperty("entradas_confirmadas", static_cast<int>(entradas.size()));
    // The kills must have landed while entries were being saved, not only before the first one.
    EXPECT_GT(con_acuses, rondas / 4);
    std::printf("%d muertes, %zu entradas y %zu usuarios confirmados, %d rondas con acuses\n", rondas,
                entradas.size(), usuarios.size(), con_acuses);
}

// The same two tests on a real network share: Samba serving a folder on 127.0.0.1, mounted twice through
// FUSE (smbnetfs), each mount standing for one computer of an office.
class RecursoCompartido : public Procesos {
protected:
    static void SetUpTestSuite() {
        carpeta_ = fs::temp_directory_path() / ("zunvela-recurso-" + std::to_string(std::random_device{}()));
        const fs::path motivo = carpeta_.string() + ".motivo";
        const std::string orden = std::string("bash '") + ZUNVELA_RECURSO_COMPARTIDO + "' iniciar '" +
                                  carpeta_.string() + "' 2>'" + motivo.string() + "'";
        std::string salida;
        FILE* f = ::popen(orden.c_str(), "r");
        if (f != nullptr) {
            char trozo[512];
            for (std::size_t n; (n = std::fread(trozo, 1, sizeof trozo, f)) > 0;)
                salida.append(trozo, n);
        }
        const int estado = f != nullptr ? ::pclose(f) : -1;
        motivo_ = leer_bytes(motivo);
        fs::remove(motivo);
        codigo_ = WIFEXITED(estado) ? WEXITSTATUS(estado) : -1;
        std::istringstream lineas(salida);
        std::getline(lineas, a_);
        std::getline(lineas, b_);
    }
    static void TearDownTestSuite() {
        const std::string orden =
            std::string("bash '") + ZUNVELA_RECURSO_COMPARTIDO + "' parar '" + carpeta_.string() + "'";
        EXPECT_EQ(std::system(orden.c_str()), 0);
    }
    void SetUp() override {
        // A machine that cannot serve or mount the share says so; any other failure is one.
        if (codigo_ == 77)
            OMITIR_O_FALLAR("sin carpeta compartida de red: " + motivo_);
        ASSERT_EQ(codigo_, 0) << motivo_;
        ASSERT_FALSE(a_.empty() || b_.empty()) << motivo_;
        sub_ = "prueba-" + std::to_string(std::random_device{}());
        vias = {fs::path(a_) / sub_ / "datos", fs::path(b_) / sub_ / "datos"};
        fs::create_directories(vias[0]);
        rutas = rutas_de(0);
        preparar_datos();
    }
    void TearDown() override {
        std::error_code ec;
        if (!sub_.empty())
            fs::remove_all(fs::path(a_) / sub_, ec);
    }

private:
    // Static, since GoogleTest makes a new object for each test while the mounts last for the
    // suite.
    static inline fs::path carpeta_;
    static inline int codigo_ = -1;
    static inline std::string motivo_;
    static inline std::string a_;
    static inline std::string b_;
    std::string sub_;
};

TEST_F(RecursoCompartido, CuatroProgramasEnDosEquiposNoPierdenNingunCambio) {
    programas_a_la_vez(4, 60);
}

TEST_F(RecursoCompartido, MatadoAlGuardarEnUnEquipoNoDejaNadaIlegibleEnElOtro) {
    const char* v = std::getenv("ZUNVELA_MUERTES_RECURSO");
    matar_al_guardar(v && *v ? std::max(1, std::atoi(v)) : 100);
}

} // namespace
} // namespace zunvela::pruebas
