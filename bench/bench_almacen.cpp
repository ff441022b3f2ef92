#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "app/carpeta_datos.hpp"
#include "comparar.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/almacen.hpp"
#include "store/archivo_atomico.hpp"
#include "store/registros.hpp"

namespace {

using namespace zunvela;
using medidas::comparar;
namespace fs = std::filesystem;

const std::string PWD_ANA = "Clave-de-Ana-2024";
const std::string PWD_BETO = "Beto·contraseña·9";
const std::string PWD_CARO = "caro-Secreta-77";

class Carpeta {
public:
    Carpeta() {
        std::random_device rd;
        ruta_ = fs::temp_directory_path() / ("zunvela-medida-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(ruta_);
    }
    ~Carpeta() {
        std::error_code ec;
        fs::remove_all(ruta_, ec);
    }
    Carpeta(const Carpeta&) = delete;
    Carpeta& operator=(const Carpeta&) = delete;
    Rutas rutas() const { return rutas_en(ruta_, ruta_ / "datos"); }

private:
    fs::path ruta_;
};

OpcionesAlmacen opciones(int iteraciones, bool de_referencia = false) {
    OpcionesAlmacen op;
    op.iteraciones = iteraciones;
    op.derivacion_de_referencia = de_referencia;
    return op;
}

void entrar(Almacen& alm, const std::string& nombre, const std::string& password) {
    if (!alm.login(nombre, password).ok)
        throw std::runtime_error("no se pudo entrar como " + nombre);
}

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

constexpr int ITER_BAJAS = 10;

EntradaBoveda entrada_al_azar(int i, std::mt19937& azar) {
    static constexpr char ALFABETO[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%&*+-=?";
    std::string password;
    if (i % 5 == 0) {
        password = "clave" + std::to_string(i % 100); // weak
    } else if (i % 7 == 0) {
        password = "Compartida-2023!"; // repeated
    } else {
        std::uniform_int_distribution<std::size_t> letra(0, sizeof ALFABETO - 2);
        for (int k = 0; k < 16; ++k)
            password.push_back(ALFABETO[letra(azar)]);
    }
    const Json& categorias = CATEGORIAS_INI();
    const Json acceso = i % 3 == 0   ? Json::array({"*"})
                        : i % 3 == 1 ? Json::array({"beto"})
                                     : Json::array({"caro"});
    const std::string nombre = "cuenta-" + std::to_string(i);
    char id[17];
    std::snprintf(id, sizeof id, "%016x", static_cast<unsigned>(i) * 2654435761u);
    const std::string fecha = i % 4 == 0 ? "2022-01-10" : "2024-03-01"; // a quarter are over a year old
    return EntradaBoveda{{"nombre", nombre},
                         {"usuario", nombre + "@ejemplo.es"},
                         {"password", password},
                         {"url", "https://" + nombre + ".ejemplo.es"},
                         {"categoria", categorias[static_cast<std::size_t>(i) % categorias.size()]["nombre"]},
                         {"notas", i % 10 == 0 ? "Notas de la cuenta número " + std::to_string(i) : ""},
                         {"acceso", acceso},
                         {"id", id},
                         {"propietario", i % 11 == 0 ? "beto" : "ana"},
                         {"creado", fecha},
                         {"modificado", fecha}};
}

// Administrator "ana", users "beto" and "caro", a vault of n entries, and three stores over it: "ana" and
// "beto" logged in, and one left locked for measuring the login itself.
struct BovedaLlena {
    int n;
    Carpeta carpeta;
    Rutas rutas = carpeta.rutas();
    std::unique_ptr<Almacen> admin, usuario, cerrado;

    explicit BovedaLlena(int entradas)
        : n(entradas) {
        Secreto clave;
        {
            Almacen alm(rutas, opciones(ITER_BAJAS));
            alm.crear_primer_admin("ana", PWD_ANA);
            alm.crear_usuario("beto", PWD_BETO, ROL_USUARIO);
            alm.crear_usuario("caro", PWD_CARO, ROL_USUARIO);
            const Json& reg = alm.usuarios()["ana"];
            clave = descifrar(derivar_clave(PWD_ANA, _b64d(reg["salt_kek"].get<std::string>()), ITER_BAJAS),
                              reg["clave_envuelta"].get<std::string>());
        }
        // Written straight to the file: n calls to nueva_entrada would rewrite it n times.
        Boveda b = boveda_nueva();
        std::mt19937 azar(7);
        for (int i = 0; i < n; ++i)
            b["entradas"].push_back(entrada_al_azar(i, azar));
        TextoSecreto claro;
        texto_boveda(b, claro);
        escribir_atomico(rutas.F_BOVEDA,
                         cifrar(clave, {reinterpret_cast<const unsigned char*>(claro.data()), claro.size()}));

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

// Copying a password as the main screen does it (the selected entry found by id and taken), with the event
// the copy now records, against the same copy without it.
void BM_copiar_con_registro_vs_sin(benchmark::State& state) {
    BovedaLlena& v = boveda_de(static_cast<int>(state.range(0)));
    Almacen& alm = *v.admin;
    const std::string id = texto_de(alm.boveda()["entradas"][static_cast<std::size_t>(v.n / 2)], "id");
    const auto tomar = [&] {
        for (const EntradaBoveda& e : alm.boveda()["entradas"])
            if (texto_de(e, "id") == id) {
                EntradaBoveda copia = e;
                benchmark::DoNotOptimize(copia);
                olvidar(copia);
                return copia.is_object();
            }
        return false;
    };
    comparar(
        state, "sin_registro", "x_sin_registro",
        [&] {
            if (!tomar() || !alm.anotar({.tipo = std::string(tipo_evento::PASSWORD_COPIADA), .entrada = id}))
                state.SkipWithError("no se anotó");
        },
        [&] { tomar(); });
}

// The event on its own file against saving the vault, which is what a record kept inside it would cost.
void BM_anotar_vs_guardar_boveda(benchmark::State& state) {
    Almacen& alm = *boveda_de(static_cast<int>(state.range(0))).admin;
    comparar(
        state, "guardar_boveda", "x_guardar_boveda",
        [&] { alm.anotar({.tipo = std::string(tipo_evento::PASSWORD_COPIADA), .detalle = "medida"}); },
        [&] { alm.guardar_boveda(); });
}

const bool registrados = [] {
    for (const int n : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("BM_entradas_visibles_usuario", BM_entradas_visibles_usuario)
            ->Arg(n)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_guardar_boveda_vs_serializar", BM_guardar_boveda_vs_serializar)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_login_abre_boveda", BM_login_abre_boveda)
            ->Arg(n)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_salud_admin", BM_salud_admin)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_copiar_con_registro_vs_sin", BM_copiar_con_registro_vs_sin)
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
