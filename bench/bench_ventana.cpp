// The main window offscreen over a vault of n entries: a search keystroke end to end (filter, visibility,
// model, the view's layout and paint), the first list fill, and the memory held with the vault open.

#include <malloc.h>

#include <QApplication>
#include <QLineEdit>
#include <QTreeView>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "boveda_medida.hpp"
#include "comparar.hpp"
#include "ui/zunvela.hpp"

namespace {

using namespace zunvela;
using namespace medidas;

struct VentanaAbierta {
    int n;
    std::string usuario;
    std::unique_ptr<ArchivosBoveda> archivos;
    std::unique_ptr<ZunVela> ventana;
    double rss_antes = 0;

    VentanaAbierta(int entradas, const std::string& quien)
        : n(entradas)
        , usuario(quien)
        , archivos(std::make_unique<ArchivosBoveda>(entradas)) {
        malloc_trim(0);
        rss_antes = rss_mib();
        ZunVela::Opciones op{opciones(ITER_BAJAS), [](int, std::function<void()>) {
                             }};
        ventana = std::make_unique<ZunVela>(archivos->rutas, op);
        ventana->resize(1180, 760);
        ventana->show();
        QApplication::processEvents();
        ventana->ent_usuario->setText(QString::fromStdString(usuario));
        ventana->ent_password->setText(QString::fromStdString(usuario == "ana" ? PWD_ANA : PWD_BETO));
        ventana->_login();
        if (!ventana->alm->desbloqueado() || !ventana->tabla)
            throw std::runtime_error("no se pudo entrar en la ventana");
        pintar();
    }
    // What the event loop does after a change: the delayed layout of the view and its paint.
    void pintar() const { ventana->tabla->viewport()->repaint(); }
    void buscar(const char* texto) const {
        ventana->ent_buscar->setText(QString::fromUtf8(texto));
        pintar();
    }
};

VentanaAbierta& ventana_de(int n, const std::string& usuario) {
    static std::unique_ptr<VentanaAbierta> actual;
    if (!actual || actual->n != n || actual->usuario != usuario) {
        actual.reset();
        actual = std::make_unique<VentanaAbierta>(n, usuario);
    }
    return *actual;
}

// From `antes` to `despues` in the search box, against repainting the list unchanged.
void BM_pulsacion_ventana(benchmark::State& state, const std::string& usuario, const char* antes,
                          const char* despues) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), usuario);
    comparar(
        state, "piso", "x_piso_pulsacion", [&] { v.buscar(despues); }, [&] { v.pintar(); },
        [&] { v.buscar(antes); });
    state.counters["filas"] = v.ventana->tabla->model()->rowCount();
}

// The main screen built and its list filled and painted, as right after the login.
void BM_primer_llenado(benchmark::State& state) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), "ana");
    v.buscar("");
    comparar(
        state, "piso", "x_piso_llenado",
        [&] {
            v.ventana->pantalla_principal();
            v.pintar();
        },
        [&] { v.pintar(); });
}

// Resident memory with the vault open in the window, and the peak while one change is saved, against the
// plaintext's size.
void BM_memoria_ventana(benchmark::State& state) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), "ana");
    double abierta = 0, pico = 0;
    int vuelta = 0;
    for (auto _ : state) {
        abierta = rss_mib();
        reiniciar_pico_rss();
        const std::string id = texto_de(v.ventana->alm->boveda()["entradas"][0], "id");
        v.ventana->alm->editar_entrada(id, EntradaBoveda{{"notas", "cambio " + std::to_string(++vuelta)}});
        v.ventana->_pintar_lista();
        v.pintar();
        pico = pico_rss_mib();
    }
    // What the program holds in its heap, against what the system counts it as holding.
    const struct mallinfo2 mi = mallinfo2();
    state.counters["malloc_uso_mib"] = static_cast<double>(mi.uordblks + mi.hblkhd) / (1 << 20);
    const double claro = static_cast<double>(v.archivos->largo_claro) / (1 << 20);
    state.counters["rss_mib"] = abierta;
    state.counters["rss_sobre_vacia_mib"] = abierta - v.rss_antes;
    state.counters["pico_guardar_mib"] = pico;
    state.counters["claro_mib"] = claro;
    state.counters["x_claro_rss"] = abierta / claro;
}

const bool registrados = [] {
    struct Pulsacion {
        const char* nombre;
        const char* antes;
        const char* despues;
    };
    static constexpr Pulsacion PULSACIONES[] = {
        {"primera_letra", "", "c"},  {"estrechar", "cuenta-1", "cuenta-12"}, {"pegar", "", "cuenta-12"},
        {"borrar", "cuenta-12", ""}, {"sin_coincidencia", "", "qzx"},
    };
    for (const int n : {1000, 10000, 100000}) {
        benchmark::RegisterBenchmark("BM_memoria_ventana", BM_memoria_ventana)
            ->Arg(n)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_primer_llenado", BM_primer_llenado)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        for (const std::string usuario : {"ana", "beto"})
            for (const Pulsacion& p : PULSACIONES)
                benchmark::RegisterBenchmark(("BM_pulsacion_ventana/" + usuario + "/" + p.nombre).c_str(),
                                             [usuario, p](benchmark::State& s) {
                                                 BM_pulsacion_ventana(s, usuario, p.antes, p.despues);
                                             })
                    ->Arg(n)
                    ->UseManualTime()
                    ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::AddCustomContext("x_piso_pulsacion",
                                "pulsación / repintar la lista sin cambios (objetivo <= 16 ms con 100000)");
    benchmark::AddCustomContext("x_piso_llenado", "primer llenado / repintar la lista (objetivo <= 50 ms)");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
