#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/carpeta_datos.hpp"
#include "app/proteccion.hpp"
#include "ui/mensajes.hpp"
#include "ui/tema.hpp"
#include "ui/traduccion.hpp"
#include "ui/zunvela.hpp"

namespace {

// Without a display Qt aborts with a trace; say it plainly instead.
bool hay_pantalla() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // One non-empty variable is enough; QT_QPA_PLATFORM counts because it can select a platform
    // that needs no display, such as offscreen.
    for (const char* v : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* s = std::getenv(v); s && *s)
            return true;
    return false;
#else
    return true;
#endif
}

const char* const SIN_PANTALLA =
    "ZunVELA necesita una sesión gráfica: no se ha encontrado ninguna pantalla.\n";

// A DISPLAY whose server does not answer only shows when Qt fails to open it, and Qt then aborts in English.
// While the application starts, its fatal message becomes ours and the promised exit code.
QtMessageHandler g_anterior = nullptr;

void ante_fallo_al_arrancar(QtMsgType tipo, const QMessageLogContext& contexto, const QString& texto) {
    if (tipo == QtFatalMsg) {
        std::fputs(SIN_PANTALLA, stderr);
        std::_Exit(1);
    }
    if (g_anterior)
        g_anterior(tipo, contexto, texto);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(tipo, contexto, texto)));
}

} // namespace

int main(int argc, char** argv) {
    using namespace zunvela;
    // Before anything secret is in memory; a refusal is no reason not to start.
    proteger_proceso();
    if (!hay_pantalla()) {
        std::fputs(SIN_PANTALLA, stderr);
        return 1;
    }
    g_anterior = qInstallMessageHandler(ante_fallo_al_arrancar);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_anterior);
    aplicar_tema(app);
    traducir_qt(app);

    const auto base = carpeta_ejecutable();
    const auto home = carpeta_personal();
#ifdef ZUNVELA_CARPETA_INSTALADA
    const auto r = resolver_datos(base, home, ZUNVELA_CARPETA_INSTALADA);
#else
    const auto r = resolver_datos(base, home);
#endif
    if (!r) {
        const QString junto = base.empty() ? QStringLiteral("(carpeta del programa desconocida)")
                                           : QString::fromStdString((base / "datos").string());
        const QString personal = home.empty() ? QStringLiteral("(carpeta personal desconocida)")
                                              : QString::fromStdString((home / "ZunVELA" / "datos").string());
        mensajes::error(nullptr,
                        QStringLiteral("ZunVELA no puede arrancar: no se pudo crear ni escribir la carpeta "
                                       "de datos, ni junto al programa (%1) ni en la carpeta personal (%2).")
                            .arg(junto, personal));
        return 1;
    }
    ZunVela ventana(*r);
    ventana.show();
    return app.exec();
}
