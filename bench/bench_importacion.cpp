#include <algorithm>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "comparar.hpp"
#include "store/almacen.hpp"
#include "store/importacion/csv.hpp"
#include "store/importacion/lectura.hpp"
#include "store/importacion/plan.hpp"
#include "tests/carpeta_temporal.hpp"

namespace {

using namespace zunvela;
using medidas::comparar;

constexpr int FILAS = 100000;

// Peak resident size of the process so far.
long memoria_maxima_kb() {
    rusage uso{};
    getrusage(RUSAGE_SELF, &uso);
    return uso.ru_maxrss;
}

// A browser export of `n` logins, some with quotes, commas, line breaks and accents.
std::string exportacion(int n) {
    std::string csv = "name,url,username,password,note\r\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        csv += "Sitio " + k + ",https://sitio" + k + ".ejemplo.es/entrar,usuario" + k + "@correo.es,";
        csv += i % 3 == 0 ? "\"Cl,ave \"\"" + k + "\"\"\"" : "Clave-ñ-" + k;
        csv += i % 5 == 0 ? ",\"Nota de la cuenta\r\ncon dos líneas\"\r\n" : ",\r\n";
    }
    return csv;
}

// A store with only its administrator, in a folder of its own; the previous one goes first.
void almacen_nuevo(std::unique_ptr<pruebas::CarpetaTemporal>& carpeta, std::unique_ptr<Almacen>& alm) {
    alm.reset();
    carpeta = std::make_unique<pruebas::CarpetaTemporal>();
    OpcionesAlmacen op;
    op.iteraciones = 1000;
    alm = std::make_unique<Almacen>(rutas_en(carpeta->ruta(), carpeta->ruta() / "datos"), op);
    alm->crear_primer_admin("ana", "Clave-de-Ana-2024");
}

// The whole import (read, preview plan against the vault, one sealed write of the vault) against reading
// the CSV alone with the library, the floor any import stands on.
void BM_importar_100000_vs_solo_csv(benchmark::State& state) {
    const std::string csv = exportacion(FILAS);
    std::unique_ptr<pruebas::CarpetaTemporal> carpeta;
    std::unique_ptr<Almacen> alm;
    std::size_t filas_leidas = 0;
    comparar(
        state, "solo_csv", "x_solo_csv",
        [&] {
            const auto l = importacion::leer_importacion(csv);
            const auto plan = importacion::planificar(l.filas, alm->boveda().at("categorias"),
                                                      alm->entradas_visibles(), Json::array({"*"}));
            alm->importar_entradas(plan.nuevas);
            if (alm->entradas_visibles().size() != static_cast<std::size_t>(FILAS))
                throw std::runtime_error("faltan entradas");
        },
        [&] { filas_leidas = importacion::leer_csv(csv, ',').size(); }, [&] { almacen_nuevo(carpeta, alm); });
    state.counters["filas"] = FILAS;
    benchmark::DoNotOptimize(filas_leidas);
}
BENCHMARK(BM_importar_100000_vs_solo_csv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// A fresher export of the same logins, every password changed.
std::string exportacion_fresca(int n) {
    std::string csv = "name,url,username,password,note\r\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        csv += "Sitio " + k + ",https://sitio" + k + ".ejemplo.es/entrar,usuario" + k + "@correo.es,Nueva-" +
               k + ",\r\n";
    }
    return csv;
}

// Re-importing a fresher export into a vault of the same 100 000 logins, taking every new password (each
// old one kept in its history), against keeping both, which only appends.
void BM_tomar_100000_contrasenas_vs_conservar_las_dos(benchmark::State& state) {
    const std::string original = exportacion(FILAS);
    const std::string fresca = exportacion_fresca(FILAS);
    std::unique_ptr<pruebas::CarpetaTemporal> carpeta;
    std::unique_ptr<Almacen> alm;
    const auto planear = [&] {
        const auto l = importacion::leer_importacion(fresca);
        auto plan = importacion::planificar(l.filas, alm->boveda().at("categorias"), alm->entradas_visibles(),
                                            Json::array({"*"}));
        if (plan.cambiadas.size() != static_cast<std::size_t>(FILAS))
            throw std::runtime_error("no todas traen otra contraseña");
        return plan;
    };
    comparar(
        state, "conservar", "x_conservar",
        [&] {
            const auto plan = planear();
            std::vector<std::pair<std::string, std::string>> renovadas;
            renovadas.reserve(plan.cambiadas.size());
            for (const auto& c : plan.cambiadas)
                renovadas.emplace_back(c.id, texto_de(c.entrada, "password"));
            alm->importar_entradas({}, renovadas);
        },
        [&] {
            const auto plan = planear();
            std::vector<EntradaBoveda> nuevas;
            nuevas.reserve(plan.cambiadas.size());
            for (const auto& c : plan.cambiadas)
                nuevas.push_back(c.entrada);
            alm->importar_entradas(nuevas);
        },
        [&] {
            almacen_nuevo(carpeta, alm);
            const auto l = importacion::leer_importacion(original);
            alm->importar_entradas(
                importacion::planificar(l.filas, alm->boveda().at("categorias"), {}, Json::array({"*"}))
                    .nuevas);
        });
    state.counters["filas"] = FILAS;
}
BENCHMARK(BM_tomar_100000_contrasenas_vs_conservar_las_dos)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

// Reading alone: detection, encoding, mapping to rows, against the library's parse.
void BM_leer_100000_vs_solo_csv(benchmark::State& state) {
    const std::string csv = exportacion(FILAS);
    comparar(
        state, "solo_csv", "x_solo_csv",
        [&] { benchmark::DoNotOptimize(importacion::leer_importacion(csv)); },
        [&] { benchmark::DoNotOptimize(importacion::leer_csv(csv, ',')); });
}
BENCHMARK(BM_leer_100000_vs_solo_csv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// A hostile file: one 50 MB line of separators. The readers give up at their field bound; this shows how long
// that takes against one pass over the bytes (counting them), and how much the process grew for it.
void BM_linea_de_separadores_50MB_vs_contar(benchmark::State& state) {
    const std::string csv(50u << 20, ';');
    std::size_t contados = 0;
    const long antes_kb = memoria_maxima_kb();
    comparar(
        state, "contar", "x_contar",
        [&] {
            try {
                benchmark::DoNotOptimize(importacion::leer_importacion(csv));
            } catch (const std::exception&) {
                // refused, as it should be
            }
        },
        [&] { contados = static_cast<std::size_t>(std::count(csv.begin(), csv.end(), ';')); });
    state.counters["mb_archivo"] = 50;
    state.counters["mb_crecio"] = static_cast<double>(memoria_maxima_kb() - antes_kb) / 1024.0;
    benchmark::DoNotOptimize(contados);
}
BENCHMARK(BM_linea_de_separadores_50MB_vs_contar)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

} // namespace
