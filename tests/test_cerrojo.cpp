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

} // namespace
} // namespace zunvela::pruebas
