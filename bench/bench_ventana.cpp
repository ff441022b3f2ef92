// The main window offscreen over a vault of n entries: a search keystroke end to end (filter, visibility,
// model, the view's layout and paint), the first list fill, and the memory held with the vault open; and the
// activity dialog over a record of n events: opening it and a keystroke in its search; and the longest the
// window goes without its timers during a login.

#include <malloc.h>

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "boveda_medida.hpp"
#include "comparar.hpp"
#include "store/informe_actividad.hpp"
#include "ui/kit.hpp"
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
        ZunVela::Opciones op{opciones(ITER_BAJAS), [](int, std::function<void()>) {}, {}};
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

// The screens a lock, a login or a rebuild replaced, deleted as the program's event loop deletes them
// between two events; processEvents() alone never does, and they would pile up over the whole run.
void soltar_pantallas() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The window the benchmarks share. It must die before the application object does: left to the exit
// handlers, it was destroyed after it and crashed there.
std::unique_ptr<VentanaAbierta>& ventana_actual() {
    static std::unique_ptr<VentanaAbierta> v;
    return v;
}

VentanaAbierta& ventana_de(int n, const std::string& usuario) {
    std::unique_ptr<VentanaAbierta>& actual = ventana_actual();
    if (!actual || actual->n != n || actual->usuario != usuario) {
        actual.reset();
        soltar_pantallas();
        actual = std::make_unique<VentanaAbierta>(n, usuario);
    }
    return *actual;
}

// From `antes` to `despues` in the search box, against repainting the list unchanged; `filas` is what the
// list shows after the keystroke.
void BM_pulsacion_ventana(benchmark::State& state, const std::string& usuario, const char* antes,
                          const char* despues) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), usuario);
    comparar(
        state, "piso", "x_piso_pulsacion", [&] { v.buscar(despues); }, [&] { v.pintar(); },
        [&] { v.buscar(antes); });
    // The loop ends on the floor's turn, with `antes` in the box.
    v.buscar(despues);
    state.counters["filas"] = v.ventana->tabla->model()->rowCount();
    v.buscar(antes);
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
        [&] { v.pintar(); }, soltar_pantallas);
}

constexpr int GUARDADOS = 20;

// One change of an entry saved from the window, the list repainted after it.
void guardar(VentanaAbierta& v, int vuelta) {
    const std::string id = texto_de(v.ventana->alm->boveda()["entradas"][0], "id");
    v.ventana->alm->editar_entrada(id, EntradaBoveda{{"notas", "cambio " + std::to_string(vuelta)}});
    v.ventana->_pintar_lista();
    v.pintar();
}

// Resident memory with the vault open in the window, the peak while one change is saved, and what it holds
// once 20 more were saved, against the plaintext's size.
void BM_memoria_ventana(benchmark::State& state) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), "ana");
    double abierta = 0, pico = 0;
    int vuelta = 0;
    for (auto _ : state) {
        soltar_pantallas();
        abierta = rss_mib();
        reiniciar_pico_rss();
        guardar(v, ++vuelta);
        pico = pico_rss_mib();
    }
    // Saving must not make the open window grow: 20 more saves, each followed by what the program does next
    // (the look at the file its own save changed, read on a thread of its own; the old screens deleted).
    for (int i = 0; i < GUARDADOS; ++i) {
        guardar(v, ++vuelta);
        v.ventana->_refrescar();
        while (v.ventana->leyendo_boveda())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        soltar_pantallas();
    }
    state.counters["rss_tras_20_guardados_mib"] = rss_mib();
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

// The window's look at the vault file while nothing changes, on its own thread: against reading and hashing
// the file, which it did every 30 s.
void BM_mirada_en_reposo(benchmark::State& state) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), "ana");
    v.ventana->_refrescar();
    while (v.ventana->leyendo_boveda())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    comparar(
        state, "leer", "x_leer_mirada",
        [&] {
            v.ventana->_refrescar();
            if (v.ventana->leyendo_boveda())
                throw std::runtime_error("una mirada en reposo leyó la bóveda");
        },
        [&] { benchmark::DoNotOptimize(huella_leida(v.archivos->rutas.F_BOVEDA)); });
}

// The login from the login screen with a 5 ms timer running beside it: the longest the timer went without
// firing (the window frozen that long), against the whole login. Done on the window's thread, the two would
// be the same.
void BM_login_ventana(benchmark::State& state) {
    VentanaAbierta& v = ventana_de(static_cast<int>(state.range(0)), "ana");
    using Reloj = std::chrono::steady_clock;
    double peor = 0, total = 0;
    for (auto _ : state) {
        v.ventana->bloquear();
        QApplication::processEvents();
        soltar_pantallas();
        v.ventana->ent_usuario->setText(QStringLiteral("ana"));
        v.ventana->ent_password->setText(QString::fromStdString(PWD_ANA));
        std::vector<Reloj::time_point> marcas;
        marcas.reserve(4096);
        QTimer latido;
        latido.setInterval(5);
        QObject::connect(&latido, &QTimer::timeout, [&] { marcas.push_back(Reloj::now()); });
        latido.start();
        const auto t0 = Reloj::now();
        marcas.push_back(t0);
        v.ventana->_login();
        const auto t1 = Reloj::now();
        latido.stop();
        marcas.push_back(t1);
        if (!v.ventana->alm->desbloqueado())
            throw std::runtime_error("no se pudo entrar en la ventana");
        double hueco = 0;
        for (std::size_t i = 1; i < marcas.size(); ++i)
            hueco = std::max(hueco, std::chrono::duration<double>(marcas[i] - marcas[i - 1]).count());
        const double dura = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(dura);
        peor = std::max(peor, hueco);
        total += dura;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["hueco_max_ms"] = peor * 1e3;
    state.counters["x_hueco_login"] = total > 0 ? peor / (total / n) : 0;
}

// A record of n events (n a multiple of the file size) beside the vault: one file written the way the store
// writes it, then copied under the next numbers, so that setting it up does not take n synced writes.
void escribir_registro(const ArchivosBoveda& a, int n) {
    const LimitesActividad limites;
    const Instante ahora = std::chrono::system_clock::now();
    const std::vector<std::string_view>& tipos = tipos_de_evento();
    for (std::size_t i = 0; i < limites.por_archivo; ++i)
        anotar_evento(a.rutas.DATOS, a.clave,
                      {.cuando = texto_local(ahora, FMT_BLOQUEO),
                       .usuario = i % 3 == 0   ? "ana"
                                  : i % 3 == 1 ? "beto"
                                               : "caro",
                       .tipo = std::string(tipos[i % tipos.size()]),
                       .entrada = "00112233aabbccdd",
                       .nombre = "cuenta-" + std::to_string(i),
                       .detalle = "password, notas"},
                      ahora, limites);
    const std::filesystem::path carpeta = a.rutas.DATOS / CARPETA_ACTIVIDAD;
    const std::filesystem::path primero = carpeta / "0000000001.log";
    for (int k = 2; k <= n / static_cast<int>(limites.por_archivo); ++k) {
        char nombre[32];
        std::snprintf(nombre, sizeof nombre, "%010d.log", k);
        std::filesystem::copy_file(primero, carpeta / nombre);
    }
}

// Runs `medir` on the activity dialog once it is shown, then closes it.
void con_actividad(VentanaAbierta& v, const std::function<void(Dialogo&)>& medir) {
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<Dialogo*>(QApplication::activeModalWidget());
        if (!d) {
            std::fprintf(stderr, "no se abrió la actividad\n");
            std::abort();
        }
        // Laid out and painted once, as the user first sees it.
        QApplication::processEvents();
        d->repaint();
        medir(*d);
        d->reject();
    });
    v.ventana->dlg_actividad();
}

VentanaAbierta& ventana_con_registro(int eventos) {
    static int escritos = 0;
    VentanaAbierta& v = ventana_de(100, "ana");
    if (escritos != eventos) {
        std::filesystem::remove_all(v.archivos->rutas.DATOS / CARPETA_ACTIVIDAD);
        escribir_registro(*v.archivos, eventos);
        escritos = eventos;
    }
    return v;
}

// The dialog read, built, shown and painted, against reading the record alone.
void BM_abrir_actividad(benchmark::State& state) {
    VentanaAbierta& v = ventana_con_registro(static_cast<int>(state.range(0)));
    int filas = 0;
    comparar(
        state, "leer", "x_leer_abrir",
        [&] {
            con_actividad(v, [&](Dialogo& d) {
                auto* t = d.findChild<QTreeView*>(QStringLiteral("tabla_actividad"));
                t->viewport()->repaint();
                filas = t->model()->rowCount();
            });
        },
        [&] { benchmark::DoNotOptimize(v.ventana->alm->actividad()); });
    state.counters["filas"] = filas;
}

// A keystroke in the dialog's search, against repainting the list unchanged.
void BM_filtrar_actividad(benchmark::State& state) {
    VentanaAbierta& v = ventana_con_registro(static_cast<int>(state.range(0)));
    con_actividad(v, [&](Dialogo& d) {
        auto* t = d.findChild<QTreeView*>(QStringLiteral("tabla_actividad"));
        auto* buscar = d.findChild<QLineEdit*>(QStringLiteral("ent_entrada_actividad"));
        comparar(
            state, "piso", "x_piso_filtro",
            [&] {
                buscar->setText(QStringLiteral("cuenta-12"));
                t->viewport()->repaint();
            },
            [&] { t->viewport()->repaint(); }, [&] { buscar->setText(QString()); });
        buscar->setText(QStringLiteral("cuenta-12"));
        state.counters["filas"] = t->model()->rowCount();
    });
}

const bool registrados = [] {
    for (const int n : {1000, 10000}) {
        benchmark::RegisterBenchmark("BM_abrir_actividad", BM_abrir_actividad)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_filtrar_actividad", BM_filtrar_actividad)
            ->Arg(n)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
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
        // A fixed count: timed by the look alone, the reading beside it would run for hours.
        benchmark::RegisterBenchmark("BM_mirada_en_reposo", BM_mirada_en_reposo)
            ->Arg(n)
            ->Iterations(50)
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("BM_login_ventana", BM_login_ventana)
            ->Arg(n)
            ->UseManualTime()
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
    zunvela::medidas::anotar_tiempo_manual();
    benchmark::AddCustomContext("x_piso_pulsacion",
                                "pulsación / repintar la lista sin cambios (objetivo <= 16 ms con 100000)");
    benchmark::AddCustomContext("x_piso_llenado", "primer llenado / repintar la lista (objetivo <= 50 ms)");
    benchmark::AddCustomContext("x_leer_abrir", "abrir la actividad / leer el registro solo");
    benchmark::AddCustomContext("x_claro_rss", "memoria residente con la bóveda abierta / su texto claro");
    benchmark::AddCustomContext(
        "x_hueco_login", "lo más que la ventana pasa sin atender sus temporizadores / el login entero");
    benchmark::AddCustomContext(
        "x_piso_filtro", "filtrar la actividad / repintarla sin cambios (objetivo <= 16 ms con 10000)");
    benchmark::RunSpecifiedBenchmarks();
    ventana_actual().reset();
    soltar_pantallas();
    benchmark::Shutdown();
    return 0;
}
