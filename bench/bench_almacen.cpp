#include <fcntl.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "boveda_medida.hpp"
#include "comparar.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "crypto/texto.hpp"
#include "store/actividad.hpp"
#include "store/almacen.hpp"
#include "store/archivo_atomico.hpp"
#include "store/indice_busqueda.hpp"
#include "store/registros.hpp"
#include "store/reloj.hpp"
#include "store/rutas.hpp"

namespace {

using namespace zunvela;
using namespace medidas;
namespace fs = std::filesystem;

// ---- Login at the real iteration count

// The program's login against the same login with both derivations through PKCS5_PBKDF2_HMAC, one after the
// other, as the store used to do them. Both end to end: users file written, vault opened.
void BM_login_vs_serie_referencia(benchmark::State& state) {
    const Carpeta carpeta;
    const Rutas rutas = carpeta.rutas();
    Almacen(rutas, opciones(PBKDF2_ITER)).crear_primer_admin("ana", PWD_ANA);
    Almacen rapido(rutas, opciones(PBKDF2_ITER));
    Almacen referencia(rutas, opciones(PBKDF2_ITER, true));
    comparar(
        state, "serie", "x_serie", [&] { entrar(rapido, "ana", PWD_ANA); },
        [&] { entrar(referencia, "ana", PWD_ANA); },
        [&] {
            rapido.bloquear();
            referencia.bloquear();
        });
}
BENCHMARK(BM_login_vs_serie_referencia)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- A vault of n entries, at a low iteration count: these measure the vault, not the derivations

// The files of a vault of n entries and three stores over them: "ana" and "beto" logged in, and one left
// locked for measuring the login itself.
struct BovedaLlena : ArchivosBoveda {
    std::unique_ptr<Almacen> admin, usuario, cerrado;

    explicit BovedaLlena(int entradas)
        : ArchivosBoveda(entradas) {
        admin = std::make_unique<Almacen>(rutas, opciones(ITER_BAJAS));
        entrar(*admin, "ana", PWD_ANA);
        usuario = std::make_unique<Almacen>(rutas, opciones(ITER_BAJAS));
        entrar(*usuario, "beto", PWD_BETO);
        cerrado = std::make_unique<Almacen>(rutas, opciones(ITER_BAJAS));
    }
};

// One vault at a time: the benchmarks are registered size by size, so each is built once.
BovedaLlena& boveda_de(int n) {
    static std::unique_ptr<BovedaLlena> actual;
    if (!actual || actual->n != n) {
        actual.reset();
        actual = std::make_unique<BovedaLlena>(n);
    }
    return *actual;
}

void BM_entradas_visibles_usuario(benchmark::State& state) {
    const Almacen& alm = *boveda_de(static_cast<int>(state.range(0))).usuario;
    std::size_t visibles = 0;
    for (auto _ : state) {
        const auto v = alm.entradas_visibles();
        visibles = v.size();
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["visibles"] = static_cast<double>(visibles);
}

// The main list's index, sorted by Spanish collation keys, against the order it had before: lower-cased
// names compared by code point, the rest of the index the same.
void BM_indice_orden_espanol_vs_puntos_de_codigo(benchmark::State& state) {
    const std::vector<const EntradaBoveda*> v =
        boveda_de(static_cast<int>(state.range(0))).admin->entradas_visibles();
    comparar(
        state, "puntos_de_codigo", "x_puntos_de_codigo",
        [&] {
            const IndiceBusqueda indice(v);
            benchmark::DoNotOptimize(indice.size());
        },
        [&] {
            std::vector<std::uint32_t> orden(v.size());
            std::iota(orden.begin(), orden.end(), 0u);
            std::vector<std::string> claves;
            claves.reserve(v.size());
            for (const EntradaBoveda* e : v)
                claves.push_back(texto::minusculas(vista_de(*e, "nombre")));
            std::stable_sort(orden.begin(), orden.end(),
                             [&](std::uint32_t a, std::uint32_t b) { return claves[a] < claves[b]; });
            std::vector<const EntradaBoveda*> ordenadas;
            ordenadas.reserve(v.size());
            for (const std::uint32_t i : orden)
                ordenadas.push_back(v[i]);
            const IndiceBusqueda indice(ordenadas, false);
            benchmark::DoNotOptimize(indice.size());
        });
    state.counters["entradas"] = static_cast<double>(v.size());
}

void BM_guardar_boveda_vs_serializar(benchmark::State& state) {
    Almacen& alm = *boveda_de(static_cast<int>(state.range(0))).admin;
    comparar(
        state, "serializar", "x_serializar", [&] { alm.guardar_boveda(); },
        [&] {
            TextoSecreto claro;
            texto_boveda(alm.boveda(), claro);
            benchmark::DoNotOptimize(claro.data());
        });
}

// Login of an ordinary user, which reads, opens and parses the whole vault.
void BM_login_abre_boveda(benchmark::State& state) {
    Almacen& alm = *boveda_de(static_cast<int>(state.range(0))).cerrado;
    for (auto _ : state) {
        entrar(alm, "beto", PWD_BETO);
        state.PauseTiming();
        alm.bloquear();
        state.ResumeTiming();
    }
}

// The audit as an administrator, who sees every entry.
void BM_salud_admin(benchmark::State& state) {
    const Almacen& alm = *boveda_de(static_cast<int>(state.range(0))).admin;
    std::size_t avisos = 0;
    for (auto _ : state) {
        const auto a = alm.salud();
        avisos = a.size();
        benchmark::DoNotOptimize(a.data());
    }
    state.counters["avisos"] = static_cast<double>(avisos);
}

// What the main screen does to copy a password: the selected entry found by id and taken.
bool tomar_entrada(const Almacen& alm, const std::string& id) {
    for (const EntradaBoveda& e : alm.boveda()["entradas"])
        if (texto_de(e, "id") == id) {
            EntradaBoveda copia = e;
            benchmark::DoNotOptimize(copia);
            olvidar(copia);
            return copia.is_object();
        }
    return false;
}

// Copying a password as the window does it: the entry taken and the event queued for the store's writer,
// against the copy without any record. Each copy starts with the writer idle, as copies made by hand do; the
// time the writer then takes on its own thread is reported apart.
void BM_copiar_en_cola_vs_sin(benchmark::State& state) {
    BovedaLlena& v = boveda_de(static_cast<int>(state.range(0)));
    Almacen& alm = *v.admin;
    const EntradaBoveda& elegida = alm.boveda()["entradas"][static_cast<std::size_t>(v.n / 2)];
    const std::string id = texto_de(elegida, "id");
    const std::string nombre = texto_de(elegida, "nombre");
    const auto tomar = [&] {
        return tomar_entrada(alm, id);
    };
    double escritura = 0;
    comparar(
        state, "sin_registro", "x_sin_registro",
        [&] {
            if (!tomar() ||
                !alm.anotar_pronto(
                    {.tipo = std::string(tipo_evento::PASSWORD_COPIADA), .entrada = id, .nombre = nombre}))
                state.SkipWithError("no se anotó");
        },
        [&] { tomar(); }, [&] { escritura += segundos([&] { alm.esperar_registro(); }); });
    const auto n = static_cast<double>(state.iterations());
    state.counters["escritor_ms"] = n > 0 ? escritura / n * 1e3 : 0;
}

// The event on its own file against saving the vault, which is what a record kept inside it would cost.
void BM_anotar_vs_guardar_boveda(benchmark::State& state) {
    Almacen& alm = *boveda_de(static_cast<int>(state.range(0))).admin;
    comparar(
        state, "guardar_boveda", "x_guardar_boveda",
        [&] { alm.anotar({.tipo = std::string(tipo_evento::PASSWORD_COPIADA), .detalle = "medida"}); },
        [&] { alm.guardar_boveda(); });
}

// The activity view's read of a full record (10 000 events of two computers, in files of 250) against its
// floor: every file read and every line opened, with nothing checked, sorted or kept.
void BM_leer_actividad_vs_abrir_lineas(benchmark::State& state) {
    const Carpeta carpeta;
    const fs::path datos = carpeta.rutas().DATOS;
    const std::vector<unsigned char> clave(32, 0x5a);
    const Instante inicio = std::chrono::system_clock::now() - std::chrono::hours(24 * 30);
    for (int lote = 0; lote < 40; ++lote) {
        std::vector<Evento> es(250);
        for (std::size_t i = 0; i < es.size(); ++i)
            es[i] = {.cuando = texto_local(inicio + std::chrono::minutes(lote * 250 + static_cast<int>(i)),
                                           FMT_BLOQUEO),
                     .usuario = "ana",
                     .tipo = std::string(tipo_evento::PASSWORD_COPIADA),
                     .entrada = "00112233aabbccdd",
                     .nombre = "Banco Ejemplar"};
        anotar_eventos(datos, clave, es, inicio, {}, lote % 2 == 0 ? "equipo-a" : "equipo-b");
    }
    std::size_t leidos = 0;
    comparar(
        state, "abrir_lineas", "x_abrir_lineas",
        [&] {
            leidos = leer_actividad(datos, clave, std::chrono::system_clock::now()).eventos.size();
            benchmark::DoNotOptimize(leidos);
        },
        [&] {
            for (const auto& f : fs::directory_iterator(datos / CARPETA_ACTIVIDAD)) {
                std::istringstream texto(leer_archivo(f.path(), MAX_LECTURA));
                for (std::string l; std::getline(texto, l);)
                    benchmark::DoNotOptimize(descifrar(clave, l));
            }
        });
    if (leidos != 10000)
        state.SkipWithError("no se leyó todo el registro");
}
BENCHMARK(BM_leer_actividad_vs_abrir_lineas)->UseManualTime()->Unit(benchmark::kMillisecond);

// Opening the vault at login, derivations excluded (at a low count they cost nothing), against its floor:
// read the file, Base64-decode and AES-GCM-decrypt the same bytes.
void BM_abrir_boveda_vs_piso(benchmark::State& state) {
    BovedaLlena& v = boveda_de(static_cast<int>(state.range(0)));
    Almacen& alm = *v.cerrado;
    comparar(
        state, "piso", "x_piso_abrir", [&] { entrar(alm, "beto", PWD_BETO); },
        [&] { benchmark::DoNotOptimize(descifrar(v.clave, leer_archivo(v.rutas.F_BOVEDA)).data()); },
        [&] { alm.bloquear(); });
    alm.bloquear();
}

// Seal, encode, write and flush the plaintext, as a save cannot do without.
void sellar_y_escribir(const Secreto& clave, const TextoSecreto& claro, const fs::path& ruta) {
    const std::string blob =
        cifrar(clave, {reinterpret_cast<const unsigned char*>(claro.data()), claro.size()});
    const int fd = ::open(ruta.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, blob.data(), blob.size()) != static_cast<ssize_t>(blob.size()) ||
        ::fsync(fd) != 0)
        throw std::runtime_error("no se pudo escribir el piso");
    ::close(fd);
}

// One change of one entry saved (lock, re-read check, serialise, seal, encode, write, fsync, rename, fsync
// folder) against the floor "seal + encode + write + fsync the same bytes".
void BM_guardar_cambio_vs_piso(benchmark::State& state) {
    BovedaLlena& v = boveda_de(static_cast<int>(state.range(0)));
    Almacen& alm = *v.admin;
    const std::string id =
        alm.boveda()["entradas"][static_cast<std::size_t>(v.n / 2)]["id"].get<std::string>();
    TextoSecreto claro;
    texto_boveda(alm.boveda(), claro);
    const fs::path piso = v.rutas.DATOS / "piso.enc";
    int vuelta = 0;
    comparar(
        state, "piso", "x_piso_guardar",
        [&] {
            alm.editar_entrada(id, EntradaBoveda{{"notas", "cambio " + std::to_string(++vuelta)}});
        },
        [&] { sellar_y_escribir(v.clave, claro, piso); });
    std::filesystem::remove(piso);
}

// The lock: wipe and free the open vault, against wiping the plaintext's bytes once. Each lock needs a login
// before it that costs thousands of locks, so the iterations are counted out (bloqueos()) rather than left to
// the library, which would log in again until the locks alone added up to its minimum time. The wiping goes
// on afterwards on the store's own thread; the lock is what the window waits for.
void BM_bloquear_vs_piso(benchmark::State& state) {
    BovedaLlena& v = boveda_de(static_cast<int>(state.range(0)));
    Almacen alm(v.rutas, opciones(ITER_BAJAS));
    TextoSecreto claro(v.largo_claro, 'x');
    comparar(
        state, "piso", "x_piso_bloquear", [&] { alm.bloquear(); },
        [&] { OPENSSL_cleanse(claro.data(), claro.size()); },
        [&] {
            if (!alm.desbloqueado())
                entrar(alm, "ana", PWD_ANA);
        });
}

// A million ordinary entries, what real use reaches with room to spare (about 400 MiB sealed, under the
// vault's bound of 1 GiB): the login that opens it, one change saved, and the resident memory while it is
// open, with one store only. Registered only when ZUNVELA_BENCH_MILLON is set: building it takes a while
// and about 2 GiB of memory.
void BM_millon_abrir_y_guardar(benchmark::State& state) {
    const ArchivosBoveda archivos(static_cast<int>(state.range(0)));
    Almacen alm(archivos.rutas, opciones(ITER_BAJAS));
    double abrir = 0, guardar = 0, rss = 0;
    int vuelta = 0;
    for (auto _ : state) {
        const double a = segundos([&] { entrar(alm, "ana", PWD_ANA); });
        const std::string id =
            texto_de(alm.boveda()["entradas"][static_cast<std::size_t>(archivos.n / 2)], "id");
        const double g = segundos([&] {
            alm.editar_entrada(id, EntradaBoveda{{"notas", "cambio " + std::to_string(++vuelta)}});
        });
        rss = std::max(rss, rss_mib());
        alm.bloquear();
        state.SetIterationTime(a + g);
        abrir += a;
        guardar += g;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["abrir_ms"] = abrir / n * 1e3;
    state.counters["guardar_ms"] = guardar / n * 1e3;
    state.counters["rss_mib"] = rss;
    state.counters["archivo_mib"] = static_cast<double>(fs::file_size(archivos.rutas.F_BOVEDA)) / (1 << 20);
}

const bool registrado_millon = [] {
    if (std::getenv("ZUNVELA_BENCH_MILLON") == nullptr)
        return false;
    benchmark::RegisterBenchmark("BM_millon_abrir_y_guardar", BM_millon_abrir_y_guardar)
        ->Arg(1000000)
        ->Iterations(3)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    return true;
}();

// ---- Entries sealed for their readers

// The data folder of a vault of n entries: a third restricted to "beto" (sealed for him and the
// administrator by the first login), or every one open to all as before.
struct BovedaConAcceso {
    Carpeta carpeta;
    Rutas rutas = carpeta.rutas();
    BovedaConAcceso(int n, bool restringidas) {
        Almacen alm(rutas, opciones(ITER_BAJAS));
        alm.crear_primer_admin("ana", PWD_ANA);
        alm.crear_usuario("beto", PWD_BETO, ROL_USUARIO);
        std::vector<EntradaBoveda> nuevas;
        for (int i = 0; i < n; ++i) {
            EntradaBoveda e = entrada_al_azar(i, static_cast<unsigned>(i) + 7);
            e["acceso"] = restringidas && i % 3 == 1 ? Json::array({"beto"}) : Json::array({"*"});
            nuevas.push_back(std::move(e));
        }
        alm.importar_entradas(nuevas);
    }
};

// The administrator's login, which opens every entry: with a third of them sealed, against the same vault
// open to all, in the same run.
void BM_abrir_selladas_vs_abiertas(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const BovedaConAcceso selladas(n, true), abiertas(n, false);
    Almacen con(selladas.rutas, opciones(ITER_BAJAS)), sin(abiertas.rutas, opciones(ITER_BAJAS));
    comparar(
        state, "abiertas", "x_abiertas", [&] { entrar(con, "ana", PWD_ANA); },
        [&] { entrar(sin, "ana", PWD_ANA); },
        [&] {
            con.bloquear();
            sin.bloquear();
        });
    entrar(con, "ana", PWD_ANA);
    if (con.boveda()["entradas"].size() != static_cast<std::size_t>(n))
        state.SkipWithError("no se abrieron todas las entradas");
}

// Locks timed for a vault of n entries: a few seconds of logins at each size.
int bloqueos(int n) {
    return n >= 100000 ? 10 : n >= 10000 ? 50 : 200;
}

const bool registrados = [] {
    benchmark::RegisterBenchmark("BM_abrir_selladas_vs_abiertas", BM_abrir_selladas_vs_abiertas)
        ->Arg(100000)
        ->Iterations(5)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    for (const int n : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("BM_entradas_visibles_usuario", BM_entradas_visibles_usuario)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_indice_orden_espanol_vs_puntos_de_codigo",
                                     BM_indice_orden_espanol_vs_puntos_de_codigo)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_guardar_boveda_vs_serializar", BM_guardar_boveda_vs_serializar)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_login_abre_boveda", BM_login_abre_boveda)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_abrir_boveda_vs_piso", BM_abrir_boveda_vs_piso)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_guardar_cambio_vs_piso", BM_guardar_cambio_vs_piso)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_bloquear_vs_piso", BM_bloquear_vs_piso)
            ->Arg(n)
            ->Iterations(bloqueos(n))
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_salud_admin", BM_salud_admin)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_copiar_en_cola_vs_sin", BM_copiar_en_cola_vs_sin)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_anotar_vs_guardar_boveda", BM_anotar_vs_guardar_boveda)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace
