// The data folder's lock against what a crash, a damaged holder record, a system out of threads or memory, a
// reused process number and a crowd of programs leave behind: never a crash, never stuck, never two holders.
// A program of its own: it stands in for the system's thread creation and for operator new.

#include "store/cerrojo.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/almacen.hpp"
#include "store/equipo.hpp"

// Thread creation that fails on demand, as it does under a per-user process limit (ulimit -u).
std::atomic<int> hilos_que_fallan{0};

extern "C" int pthread_create(pthread_t* hilo, const pthread_attr_t* atributos, void* (*inicio)(void*),
                              void* argumento) {
    if (hilos_que_fallan.load() > 0) {
        --hilos_que_fallan;
        return EAGAIN;
    }
    using Real = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const Real real = [] {
        Real r = nullptr;
        void* simbolo = ::dlsym(RTLD_NEXT, "pthread_create");
        std::memcpy(&r, &simbolo, sizeof r);
        return r;
    }();
    return real(hilo, atributos, inicio, argumento);
}

// Allocation that fails on demand on one thread. Every unaligned form is replaced, so that no block passes
// between these and a sanitizer's own.
thread_local bool sin_memoria = false;

void* asignar(std::size_t n) noexcept {
    return sin_memoria ? nullptr : std::malloc(n == 0 ? 1 : n);
}
void* operator new(std::size_t n) {
    if (void* p = asignar(n))
        return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    return operator new(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return asignar(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return asignar(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

std::string equipo() {
    char nombre[256] = {};
    ::gethostname(nombre, sizeof nombre - 1);
    return nombre;
}

std::string latido_ahora() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    std::string n = std::to_string(ms);
    return "latido " + std::string(20 - n.size(), '0') + n + "\n";
}

// A process number that no process has now: a child's, once it has been waited for.
long pid_muerto() {
    const pid_t pid = ::fork();
    if (pid == 0)
        std::_Exit(0);
    int estado = 0;
    ::waitpid(pid, &estado, 0);
    return pid;
}

class Cerrojo : public ::testing::Test {
protected:
    CarpetaTemporal tmp;
    fs::path lock() const { return tmp / std::string(NOMBRE_CERROJO); }
    // A lock folder as a program leaves it, holding `texto` as its holder record, or no record at all.
    // `reclamado`: with what a program that died taking it over leaves inside.
    void plantar(const std::optional<std::string>& texto, bool reclamado = false) const {
        fs::create_directory(lock());
        if (texto)
            escribir_bytes(lock() / "titular", *texto);
        if (reclamado)
            fs::create_directory(lock() / "retiro");
    }
    std::vector<std::string> restos() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(tmp.ruta()))
            r.push_back(e.path().filename().string());
        return r;
    }
};

struct Danado {
    const char* nombre;
    std::optional<std::string> texto;
    bool reclamado = false;
};

void PrintTo(const Danado& d, std::ostream* os) {
    *os << d.nombre;
}

class TitularDanado : public Cerrojo, public ::testing::WithParamInterface<Danado> {};

// Whatever a damaged or missing record says, it is a lock nobody can vouch for: given up once seen unchanged
// for a moment.
TEST_P(TitularDanado, EsUnCerrojoAbandonadoNuncaUnFallo) {
    plantar(GetParam().texto, GetParam().reclamado);
    EXPECT_NO_THROW({ const CerrojoDatos cerrojo(tmp.ruta(), 6s); });
    EXPECT_TRUE(restos().empty()) << ::testing::PrintToString(restos());
}

INSTANTIATE_TEST_SUITE_P(
    Cerrojo, TitularDanado,
    ::testing::Values(
        Danado{"latido_fuera_de_rango", "4242\nZunVELA\notro-equipo\nlatido 99999999999999999999\n"},
        Danado{"latido_que_no_es_un_numero", "4242\nZunVELA\notro-equipo\nlatido 0000000000000000001x\n"},
        Danado{"inicio_fuera_de_rango",
               std::to_string(::getpid()) + "\nZunVELA\n" + equipo() + "\ninicio 99999999999999999999999\n"},
        Danado{"bytes_cualesquiera", std::string("\x01\xff\n\0\n", 5)},
        // Its program died between creating the record and writing it, or between making the folder and that.
        Danado{"titular_vacio", ""}, Danado{"sin_titular", std::nullopt},
        // The program that took over a stale lock died half way.
        Danado{"reclamado_a_medias", std::nullopt, true}),
    [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(Cerrojo, SinHiloParaElLatidoNoQuedaPuestoYSeDiceClaro) {
    hilos_que_fallan = 1;
    try {
        const CerrojoDatos cerrojo(tmp.ruta(), 1s);
        ADD_FAILURE() << "tomado sin latido";
    } catch (const ErrorAlmacen& e) {
        EXPECT_THAT(e.what(), HasSubstr("hilos"));
    }
    hilos_que_fallan = 0;
    EXPECT_TRUE(restos().empty()) << ::testing::PrintToString(restos());
    EXPECT_NO_THROW({ const CerrojoDatos cerrojo(tmp.ruta(), 300ms); });
}

// "Crear mi bóveda" with no thread to be had: a message the window shows, and the folder free afterwards.
TEST_F(Cerrojo, SinHilosLaPrimeraBovedaFallaConUnMensajeYLuegoSeCrea) {
    const Rutas rutas = rutas_en(tmp.ruta(), tmp / "datos");
    OpcionesAlmacen op;
    op.iteraciones = ITER_PRUEBA;
    op.espera_cerrojo = 1s;
    Almacen alm(rutas, op);
    // No thread at all, as under a limit of processes that this user has reached.
    hilos_que_fallan = 1 << 30;
    EXPECT_THROW(alm.crear_primer_admin("ana", PWD_ANA), ErrorVisible);
    hilos_que_fallan = 0;
    EXPECT_FALSE(fs::exists(rutas.DATOS / std::string(NOMBRE_CERROJO)));
    alm.crear_primer_admin("ana", PWD_ANA);
    EXPECT_TRUE(alm.desbloqueado());
}

TEST_F(Cerrojo, SoltarloNoPideMemoria) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            auto cerrojo = std::make_unique<CerrojoDatos>(tmp.ruta(), 1s);
            sin_memoria = true;
            cerrojo.reset();
            sin_memoria = false;
            std::_Exit(fs::exists(lock()) ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

// A lock naming a live process of this machine is held; one naming a process that started at another time is
// a dead program's whose number was given to another since.
TEST_F(Cerrojo, UnNumeroDeProcesoReusadoNoLoRetiene) {
    const std::string yo = std::to_string(::getpid()) + "\nZunVELA\n" + equipo() + "\n";
    plantar(yo + "inicio 1\n" + latido_ahora());
    EXPECT_NO_THROW({ const CerrojoDatos cerrojo(tmp.ruta(), 300ms); });

    // A holder that wrote no start time, as older programs did, is judged by its number alone.
    plantar(yo + latido_ahora());
    EXPECT_THROW({ const CerrojoDatos cerrojo(tmp.ruta(), 300ms); }, ErrorAlmacen);
    fs::remove_all(lock());

    // This program's own lock, with its true start time, is held.
    const CerrojoDatos propio(tmp.ruta(), 300ms);
    EXPECT_THROW({ const CerrojoDatos otro(tmp.ruta(), 300ms); }, ErrorAlmacen);
}

// Many programs find the same stale lock at once: one of them at a time holds the folder, every one gets it
// in turn, and nothing of the stale lock or of the takeover is left.
TEST_F(Cerrojo, VariosALaVezSobreUnCerrojoAbandonadoNuncaLoTienenDos) {
    constexpr int RONDAS = 40;
    constexpr int PROGRAMAS = 8;
    std::atomic<int> dentro{0};
    std::atomic<int> maximo{0};
    std::atomic<int> fallos{0};
    for (int ronda = 0; ronda < RONDAS; ++ronda) {
        plantar(std::to_string(pid_muerto()) + "\nZunVELA\n" + equipo() + "\n" + latido_ahora());
        std::atomic<int> listos{0};
        std::vector<std::thread> hilos;
        for (int k = 0; k < PROGRAMAS; ++k)
            hilos.emplace_back([&] {
                ++listos;
                while (listos.load() < PROGRAMAS) {
                }
                try {
                    const CerrojoDatos cerrojo(tmp.ruta(), 10s);
                    const int ahora = ++dentro;
                    for (int m = maximo.load(); ahora > m && !maximo.compare_exchange_weak(m, ahora);) {
                    }
                    std::this_thread::sleep_for(2ms);
                    --dentro;
                } catch (const std::exception&) {
                    ++fallos;
                }
            });
        for (std::thread& h : hilos)
            h.join();
        ASSERT_EQ(maximo.load(), 1) << "ronda " << ronda;
        ASSERT_EQ(fallos.load(), 0) << "ronda " << ronda;
        ASSERT_TRUE(restos().empty()) << "ronda " << ronda << ": " << ::testing::PrintToString(restos());
    }
}

// Where the folder is kept in step by a sync engine and how the lock stands: a lock of one name serves every
// computer on a file server; in a synced folder each computer has its own, never waits on what another
// computer wrote, and a folder the engine merged from two (a conflict copy of the record inside) is no
// obstacle.
struct CasoSincronia {
    const char* nombre;
    // Made in the temporary folder, above the data folder: an engine's mark, or nothing.
    const char* marca;
    // The lock folder planted (empty: none), with its record and the files beside it.
    std::string planta;
    std::string (*titular)();
    std::vector<std::string> ajenos;
    // Whether it is had within a wait shorter than a live foreign holder's heartbeat allows.
    bool tomado;
    // The lock folder seen while held.
    std::string tomado_como;
    // What stays in the data folder once let go.
    std::vector<std::string> quedan;
};

void PrintTo(const CasoSincronia& c, std::ostream* os) {
    *os << c.nombre;
}

const std::string PROPIO = ".zunvela.lock-" + nombre_equipo();
const std::string CONFLICTO = "titular.sync-conflict-20270101-160149-BIGRMMH";
std::string otro_vivo() {
    return "4242\nZunVELA\notro-equipo\n" + latido_ahora();
}
std::string muerto_aqui() {
    return std::to_string(pid_muerto()) + "\nZunVELA\n" + equipo() + "\n" + latido_ahora();
}

class CerrojoSincronizado : public Cerrojo, public ::testing::WithParamInterface<CasoSincronia> {};

TEST_P(CerrojoSincronizado, CadaEquipoElSuyoYNadaAjenoLoRetiene) {
    const CasoSincronia& c = GetParam();
    if (*c.marca)
        escribir_bytes(tmp / c.marca, "");
    const fs::path datos = tmp / "ZunVELA" / "datos";
    fs::create_directories(datos);
    if (!c.planta.empty()) {
        fs::create_directory(datos / c.planta);
        escribir_bytes(datos / c.planta / "titular", c.titular());
        for (const std::string& a : c.ajenos)
            escribir_bytes(datos / c.planta / a, "4343\nZunVELA\notro-equipo\n" + latido_ahora());
    }
    std::vector<std::string> visto;
    try {
        const CerrojoDatos cerrojo(datos, 3s);
        for (const auto& e : fs::directory_iterator(datos))
            if (fs::exists(e.path() / "titular") &&
                leer_bytes(e.path() / "titular").find("\n" + equipo() + "\n") != std::string::npos)
                visto.push_back(e.path().filename().string());
        EXPECT_TRUE(c.tomado);
        EXPECT_EQ(visto, std::vector<std::string>{c.tomado_como});
        // What the engine brings in while it is held does not keep it from going either.
        escribir_bytes(datos / c.tomado_como / (CONFLICTO + "2"), "x");
    } catch (const ErrorAlmacen&) {
        EXPECT_FALSE(c.tomado);
    }
    std::vector<std::string> quedan;
    for (const auto& e : fs::directory_iterator(datos))
        quedan.push_back(e.path().filename().string());
    EXPECT_EQ(quedan, c.quedan);
}

INSTANTIATE_TEST_SUITE_P(
    Cerrojo, CerrojoSincronizado,
    ::testing::Values(
        CasoSincronia{"servidor_de_archivos", "", "", nullptr, {}, true, ".zunvela.lock", {}},
        // On a file server another computer's live lock still excludes this one.
        CasoSincronia{"servidor_con_otro_equipo_dentro",
                      "",
                      ".zunvela.lock",
                      otro_vivo,
                      {},
                      false,
                      "",
                      {".zunvela.lock"}},
        CasoSincronia{"servidor_con_carpeta_unida",
                      "",
                      ".zunvela.lock",
                      muerto_aqui,
                      {CONFLICTO},
                      true,
                      ".zunvela.lock",
                      {}},
        CasoSincronia{"syncthing", ".stfolder", "", nullptr, {}, true, PROPIO, {}},
        CasoSincronia{"nextcloud", ".sync_3fa1c2d4e5f6.db", "", nullptr, {}, true, PROPIO, {}},
        CasoSincronia{"dropbox", ".dropbox", "", nullptr, {}, true, PROPIO, {}},
        // Another computer's own lock is its business, and the shared name is not used any more.
        CasoSincronia{"sincronizada_con_el_de_otro_equipo",
                      ".stfolder",
                      ".zunvela.lock-otro-equipo",
                      otro_vivo,
                      {},
                      true,
                      PROPIO,
                      {".zunvela.lock-otro-equipo"}},
        CasoSincronia{"sincronizada_con_el_comun_de_antes",
                      ".stfolder",
                      ".zunvela.lock",
                      otro_vivo,
                      {},
                      true,
                      PROPIO,
                      {".zunvela.lock"}},
        // The engine brought this computer's lock back from another that saw it: never waited on.
        CasoSincronia{
            "sincronizada_con_el_propio_traido", ".stfolder", PROPIO, otro_vivo, {}, true, PROPIO, {}},
        // Two taken at once and merged by the engine into one folder with a conflict copy inside.
        CasoSincronia{"sincronizada_con_carpeta_unida",
                      ".stfolder",
                      PROPIO,
                      muerto_aqui,
                      {CONFLICTO},
                      true,
                      PROPIO,
                      {}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Where no engine leaves a mark (OneDrive), a file in the data folder says so, or the environment.
TEST_F(Cerrojo, UnaMarcaOLaVariableDicenQueLaCarpetaEstaSincronizada) {
    const fs::path marcada = tmp / "marcada";
    fs::create_directories(marcada);
    escribir_bytes(marcada / std::string(MARCA_SINCRONIZADA), "");
    EXPECT_TRUE(carpeta_sincronizada(marcada));
    const fs::path sin_marca = tmp / "sin_marca";
    fs::create_directories(sin_marca);
    escribir_bytes(tmp / ".stfolder", "");
    ::setenv(VARIABLE_SINCRONIZADA, "0", 1);
    EXPECT_FALSE(carpeta_sincronizada(sin_marca));
    ::setenv(VARIABLE_SINCRONIZADA, "1", 1);
    EXPECT_TRUE(carpeta_sincronizada(tmp / "otra"));
    ::unsetenv(VARIABLE_SINCRONIZADA);
    EXPECT_TRUE(carpeta_sincronizada(sin_marca));

    EXPECT_EQ(nombre_para_archivo("DESKTOP-4F3K2L1"), "desktop-4f3k2l1");
    EXPECT_EQ(nombre_para_archivo("portátil de Ana/1"), "port__til_de_ana_1");
    EXPECT_EQ(nombre_para_archivo(""), "equipo");
    EXPECT_EQ(nombre_para_archivo(std::string(60, 'a')), std::string(40, 'a'));
}

} // namespace
} // namespace zunvela::pruebas
