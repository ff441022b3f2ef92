// A search keystroke on the main list: filter + sort of the visible entries, then the model refill.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "store/filtro.hpp"
#include "ui/modelo_entradas.hpp"

namespace {

using namespace zunvela;

// Builds n made-up entries that depend only on n, so runs can be compared.
std::vector<EntradaBoveda> boveda_de(int n) {
    static const char* CATEGORIAS[] = {"Bancos",      "Email",    "Redes sociales",
                                       "Proveedores", "Software", "Otros"};
    std::vector<EntradaBoveda> v;
    v.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        // 7919 is prime and shares no factor with the sizes used, so k takes each value from 0 to
        // n-1 once, out of order: with n = 1000, i = 1 gives 919 and i = 2 gives 838. This keeps
        // ids unique and gives the sort real work. At n = 100000 the largest product is 791892081,
        // which still fits an int.
        const std::string k = std::to_string(i * 7919 % n);
        // One in ten names is not ASCII, as in a Spanish-speaking office.
        const std::string nombre = (i % 10 == 0 ? "Ñandú " : "cuenta ") + k;
        v.push_back({{"nombre", nombre},
                     {"usuario", "usuario" + k + "@empresa.example"},
                     {"password", "Px!" + k},
                     {"url", "https://servicio" + k + ".example"},
                     {"categoria", CATEGORIAS[i % 6]},
                     {"notas", i % 3 == 0 ? "renovar en marzo" : ""},
                     {"acceso", Json::array({"*"})},
                     {"id", "id" + k},
                     {"modificado", "2026-01-01"}});
    }
    return v;
}

// The pointers refer to the elements of v, which must outlive them and not be resized meanwhile.
std::vector<const EntradaBoveda*> punteros(const std::vector<EntradaBoveda>& v) {
    std::vector<const EntradaBoveda*> p;
    for (const auto& e : v)
        p.push_back(&e);
    return p;
}

// The search text "cuenta 1" matches about a tenth of the names; an empty one lists everything.
void BM_PulsacionDeBusqueda(benchmark::State& st, const char* busqueda) {
    const auto datos = boveda_de(static_cast<int>(st.range(0)));
    const auto visibles = punteros(datos);
    // One model serves all iterations, so each refill after the first replaces an earlier list, as
    // when typing.
    ModeloEntradas modelo;
    std::size_t filas = 0;
    for (auto _ : st) {
        const auto r = filtrar_entradas(visibles, std::nullopt, busqueda);
        modelo.rellenar(r);
        filas = r.size();
    }
    st.counters["filas"] = static_cast<double>(filas);
    // Gives the library the n against which Complexity() fits the growth of the times.
    st.SetComplexityN(st.range(0));
}

// Category and text together: "Bancos" falls on i % 6 == 0, which is also divisible by 3, so each
// of those entries carries the "marzo" note.
void BM_PulsacionConCategoria(benchmark::State& st) {
    const auto datos = boveda_de(static_cast<int>(st.range(0)));
    const auto visibles = punteros(datos);
    ModeloEntradas modelo;
    for (auto _ : st)
        modelo.rellenar(filtrar_entradas(visibles, std::string("Bancos"), "marzo"));
    st.SetComplexityN(st.range(0));
}

BENCHMARK_CAPTURE(BM_PulsacionDeBusqueda, texto, "cuenta 1")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK_CAPTURE(BM_PulsacionDeBusqueda, vacia, "")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();
BENCHMARK(BM_PulsacionConCategoria)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

// The library's main creates no QApplication, so the model is used here without one.
BENCHMARK_MAIN();
