// The main window's timers, clipboard, status line and screen switching.

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

using namespace std::chrono_literals;

// Drives the window with time under the tests' control, so a ten-minute wait costs no real time.
// Advancing the clock and running a scheduled task are separate steps: a test moves time first,
// then runs what is waiting, and picks tasks by their delay in milliseconds. Most tests log in as
// "ana", act on the window, and read the result from its labels, the system clipboard, the store
// or the count of waiting tasks. The fixtures split them by concern: inactivity lock, clipboard,
// status line, screen switching and an odd folder name.
QString portapapeles() {
    return QApplication::clipboard()->text();
}

// ---------------------------------------------------------------------------------------------------------------
// Inactivity lock

class VentanaBloqueo : public VentanaPrueba {
protected:
    // Moves the clock before running the check, because the check compares the time at which it
    // runs. Exactly one must be waiting: none would mean the window stopped watching, two that it
    // watches twice. A failed ASSERT leaves only this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void esperar_control(std::chrono::seconds s) {
        avanzar(s);
        ASSERT_EQ(ejecutar_pendientes(VIGILANCIA_MS), 1);
        // However it went, the next check is waiting.
        ASSERT_EQ(pendientes_de(VIGILANCIA_MS), 1);
    }
    // A lock shows the login screen under another title and icon, so the screen's name alone would
    // not tell it from a fresh start. The store is asked too: a locked look over an open store
    // must not pass.
    bool en_forma_bloqueada() const {
        return hijo("pantalla_login") && !hijo("pantalla_principal") &&
               texto_de_etiqueta("lbl_titulo_login") == QStringLiteral("Bóveda bloqueada") &&
               texto_de_etiqueta("lbl_icono") == QStringLiteral("🔒") && !ventana->alm->desbloqueado() &&
               !ventana->alm->usuario_activo();
    }
};

struct CasoPlazo {
    const char* nombre;
    const char* config; // "" for no file
    // The whole idle time after which the lock is due, in seconds.
    int segundos;
};

// googletest finds this by argument-dependent lookup and prints the case's name on failure instead
// of its raw bytes.
void PrintTo(const CasoPlazo& c, std::ostream* os) {
    *os << c.nombre;
}

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the fixture's own.
class VentanaBloqueoPlazo : public VentanaBloqueo, public ::testing::WithParamInterface<CasoPlazo> {};

TEST_P(VentanaBloqueoPlazo, BloqueaAlCumplirseLosMinutosSinActividad) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(GetParam().config));
    // One second short of the limit. With "autolock_min" 1 the check runs at 59 s and must leave
    // the store open, then at 60 s and must lock, so the limit itself counts as expired.
    ASSERT_NO_FATAL_FAILURE(esperar_control(std::chrono::seconds(GetParam().segundos - 1)));
    EXPECT_TRUE(ventana->alm->desbloqueado());
    EXPECT_NE(hijo("pantalla_principal"), nullptr);

    ASSERT_NO_FATAL_FAILURE(esperar_control(1s));
    EXPECT_TRUE(en_forma_bloqueada());
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(, VentanaBloqueoPlazo,
                         ::testing::Values(CasoPlazo{"sin_config", "", 300},
                                           CasoPlazo{"un_minuto", R"({"autolock_min": 1})", 60},
                                           CasoPlazo{"dos_minutos", R"({"autolock_min": 2})", 120}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(VentanaBloqueo, EntrarCuentaComoActividad) {
    preparar();
    escribir_config(R"({"autolock_min": 1})");
    abrir_ventana();
    // Long idle on the login screen, then a login that no key or button press announced.
    avanzar(10min);
    hijo<QLineEdit>("ent_password")->setText(QString::fromStdString(PWD_ANA));
    ventana->_login();
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    // Runs the check without moving the clock. Had the login not counted as activity, the ten idle
    // minutes before it would exceed the one-minute limit and lock at once.
    ASSERT_NO_FATAL_FAILURE(esperar_control(0s));
    EXPECT_TRUE(ventana->alm->desbloqueado());
}

TEST_F(VentanaBloqueo, ElBloqueoCierraElDialogoAbierto) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 1})"));
    // The QPointer turns null if the lock destroys the dialog, which keeps the last expectation
    // from touching freed memory.
    QPointer<QDialog> dialogo = new QDialog(ventana.get());
    dialogo->show();
    ASSERT_NO_FATAL_FAILURE(esperar_control(60s));
    ASSERT_TRUE(en_forma_bloqueada());
    // Either outcome will do: the dialog is already destroyed, or it is hidden and detached from
    // the window while its deletion is pending.
    EXPECT_TRUE(!dialogo || (!dialogo->isVisible() && dialogo->parent() != ventana.get()));
}

TEST_F(VentanaBloqueo, BloqueadaElControlNoRehaceLaPantalla) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 1})"));
    ventana->bloquear();
    ASSERT_TRUE(en_forma_bloqueada());
    // A user halfway through typing must not lose it to the next check.
    entrar(QStringLiteral("ana"), QStringLiteral("mala"));
    // Remembers the very widget. A rebuilt screen would have the same object name but another
    // address, and would have lost the typed password and the message.
    QPointer<QWidget> pantalla = hijo("pantalla_login");
    const QString mensaje = texto_de_etiqueta("lbl_mensaje");
    ASSERT_FALSE(mensaje.isEmpty());

    // Two checks, each far past the one-minute limit, so that neither the first nor a repeated one
    // rebuilds the screen.
    ASSERT_NO_FATAL_FAILURE(esperar_control(10min));
    ASSERT_NO_FATAL_FAILURE(esperar_control(10min));
    EXPECT_EQ(hijo("pantalla_login"), pantalla.data());
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), mensaje);
    EXPECT_EQ(hijo<QLineEdit>("ent_password")->text(), QStringLiteral("mala"));
}

// Each lock and login builds a whole screen; the ones it replaces must go once the event loop has its turn,
// or a desk that locks many times a day grows by a screen each time.
TEST_F(VentanaBloqueo, BloquearYEntrarNoDejaPantallasViejas) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const auto vivos = [] {
        // Widgets released with deleteLater stay alive until their DeferredDelete event is
        // handled. Delivering those events first leaves only real leftovers in the count.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return QApplication::allWidgets().size();
    };
    // Measured on the main screen after a login, the same state in which each round ends, so the
    // counts can be compared exactly.
    const auto antes = vivos();
    for (int i = 0; i < 4; ++i) {
        ventana->bloquear();
        ASSERT_TRUE(en_forma_bloqueada());
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        EXPECT_EQ(vivos(), antes) << "vuelta " << i;
    }
}

// No account is prepared, so the window opens on the setup screen. Ten minutes pass over a
// one-minute limit, yet with nobody logged in the half-filled form has to survive and no message
// box may appear.
TEST_F(VentanaBloqueo, DuranteLaConfiguracionElControlNoHaceNada) {
    escribir_config(R"({"autolock_min": 1})");
    abrir_ventana();
    QPointer<QWidget> pantalla = hijo("pantalla_setup");
    ASSERT_TRUE(pantalla);
    hijo<QLineEdit>("ent_usuario")->setText(QStringLiteral("ana"));
    ASSERT_NO_FATAL_FAILURE(esperar_control(10min));
    EXPECT_EQ(hijo("pantalla_setup"), pantalla.data());
    EXPECT_EQ(hijo<QLineEdit>("ent_usuario")->text(), QStringLiteral("ana"));
    EXPECT_TRUE(cajas.llamadas.empty());
}

// What the user does 50 s after logging in, with "autolock_min" 1.
struct CasoGesto {
    const char* nombre;
    std::function<void(ZunVela&)> hacer;
    // True if the gesture restarts the idle count.
    bool es_actividad;
};

void PrintTo(const CasoGesto& c, std::ostream* os) {
    *os << c.nombre;
}

class VentanaActividad : public VentanaBloqueo, public ::testing::WithParamInterface<CasoGesto> {};

// The gesture comes at 50 s and the check at 60 s. Without activity the full minute is up and it
// locks. With activity only 10 s have passed since the gesture; 49 s more make 59 and it stays
// open, and one more makes 60 and it locks.
TEST_P(VentanaActividad, SoloTeclasYBotonesAplazanElBloqueo) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 1})"));
    avanzar(50s);
    GetParam().hacer(*ventana);

    ASSERT_NO_FATAL_FAILURE(esperar_control(10s));
    if (!GetParam().es_actividad) {
        EXPECT_TRUE(en_forma_bloqueada());
        return;
    }
    EXPECT_TRUE(ventana->alm->desbloqueado());
    // Postponed to a minute after the gesture, not further.
    ASSERT_NO_FATAL_FAILURE(esperar_control(49s));
    EXPECT_TRUE(ventana->alm->desbloqueado());
    ASSERT_NO_FATAL_FAILURE(esperar_control(1s));
    EXPECT_TRUE(en_forma_bloqueada());
}

// The dialog is a window of its own, so a gesture here shows that activity is noticed outside the
// main window's widgets too. It is a child of the main window, which owns it. EXPECT is used
// because ASSERT cannot appear in a function that returns a value.
QLineEdit* entrada_en_dialogo(ZunVela& v) {
    auto* d = new QDialog(&v);
    auto* e = new QLineEdit(d);
    d->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(d));
    return e;
}

// Pointer motion must really reach the window, or its case would prove nothing.
class ContadorMovimiento : public QObject {
public:
    int n = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::MouseMove)
            ++n;
        // False lets the event go on to its receiver; swallowing it would hide the motion from the
        // window under test.
        return false;
    }
};

INSTANTIATE_TEST_SUITE_P(
    , VentanaActividad,
    ::testing::Values(
        CasoGesto{"tecla_en_la_ventana",
                  [](ZunVela& v) { QTest::keyClick(v.findChild<QLabel*>("lbl_titulo"), Qt::Key_A); }, true},
        CasoGesto{"tecla_en_un_dialogo",
                  [](ZunVela& v) { QTest::keyClick(entrada_en_dialogo(v), Qt::Key_A); }, true},
        CasoGesto{"clic",
                  [](ZunVela& v) { QTest::mouseClick(v.findChild<QLabel*>("lbl_titulo"), Qt::LeftButton); },
                  true},
        CasoGesto{"clic_en_un_dialogo",
                  [](ZunVela& v) { QTest::mouseClick(entrada_en_dialogo(v), Qt::LeftButton); }, true},
        CasoGesto{"movimiento_del_puntero",
                  [](ZunVela& v) {
                      ContadorMovimiento contador;
                      // On the application object the filter sees events for every widget,
                      // whichever one Qt delivers the motion to.
                      qApp->installEventFilter(&contador);
                      auto* l = v.findChild<QLabel*>("lbl_titulo");
                      // Six different points, x from 1 to 36 in steps of 7, so that each call is a
                      // real change of position.
                      for (int x = 1; x < 40; x += 7)
                          QTest::mouseMove(l, QPoint(x, 3));
                      qApp->removeEventFilter(&contador);
                      EXPECT_GT(contador.n, 0);
                  },
                  false}),
    [](const auto& info) { return std::string(info.param.nombre); });

// ---------------------------------------------------------------------------------------------------------------
// Clipboard

class VentanaPortapapeles : public VentanaPrueba {};

TEST_F(VentanaPortapapeles, SoloLaUltimaCopiaBorraElPortapapeles) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->copiar(QStringLiteral("primera-clave"), QStringLiteral("Contraseña de «Banco» copiada"));
    ventana->copiar(QStringLiteral("segundo@correo.es"), QStringLiteral("Usuario de «Correo» copiado"));
    EXPECT_EQ(portapapeles(), QStringLiteral("segundo@correo.es"));
#if defined(Q_OS_LINUX)
    // Clipboard managers that honour this KDE hint keep the text out of their history.
    EXPECT_EQ(QApplication::clipboard()->mimeData()->data(QStringLiteral("x-kde-passwordManagerHint")),
              QByteArrayLiteral("secret"));
#endif
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Usuario de «Correo» copiado · el portapapeles se borrará en 20 s"));
    // The second copy does not cancel the first one's clearing, so both wait.
    ASSERT_EQ(pendientes_de(20000), 2);

    // The first copy's clearing comes due while the second copy is on the clipboard. It must leave
    // text and status line alone, or the newer copy would vanish before its 20 s.
    ASSERT_TRUE(ejecutar_primera(20000));
    EXPECT_EQ(portapapeles(), QStringLiteral("segundo@correo.es"));
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Usuario de «Correo» copiado · el portapapeles se borrará en 20 s"));

    ASSERT_TRUE(ejecutar_primera(20000));
    EXPECT_EQ(portapapeles(), QString());
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Portapapeles borrado"));
}

// Covers no file, a value that is honoured and one that is not: 500 gives the default of 20 s, not
// a clamped maximum. The delay must agree in the message and in the scheduled task, 30 s being
// 30000 ms.
TEST_F(VentanaPortapapeles, LaDemoraSaleDeLaConfiguracion) {
    struct Caso {
        const char* config;
        int segundos;
    };
    const Caso casos[] = {
        {"", 20},
        {R"({"portapapeles_seg": 30})", 30},
        {R"({"portapapeles_seg": 500})", 20},
    };
    preparar();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.config);
        // Removes the previous round's settings, so the case with an empty string really runs
        // without a file. The new file must be in place before the window opens.
        std::filesystem::remove(rutas.F_CONFIG);
        if (*c.config)
            escribir_config(c.config);
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);

        ventana->copiar(QStringLiteral("clave"));
        EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
                  QStringLiteral("Copiado · el portapapeles se borrará en %1 s").arg(c.segundos));
        EXPECT_EQ(pendientes_de(c.segundos * 1000), 1);
        EXPECT_EQ(ejecutar_pendientes(c.segundos * 1000), 1);
        EXPECT_EQ(portapapeles(), QString());
    }
}

// A lock clears the clipboard only while it still holds the window's own copy. The first round
// replaces the copy with foreign text, which survives; the second leaves it in place, and it goes.
TEST_F(VentanaPortapapeles, BloquearSeLlevaLaCopiaQueSigueEnElPortapapeles) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->copiar(QStringLiteral("clave-secreta"), QStringLiteral("Contraseña de «Banco» copiada"));
    QApplication::clipboard()->setText(QStringLiteral("de otro programa"));
    ventana->bloquear();
    EXPECT_EQ(portapapeles(), QStringLiteral("de otro programa"));
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    ventana->copiar(QStringLiteral("clave-secreta"), QStringLiteral("Contraseña de «Banco» copiada"));
    ventana->bloquear();
    EXPECT_EQ(portapapeles(), QString());
    // Each lock is recorded before the key goes.
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    auto eventos = lineas_de_actividad(*ventana->alm);
    // Keeps the four newest records, a lock and a login from each round, and drops what opening
    // the window recorded before them.
    eventos.erase(eventos.begin(), eventos.end() - 4);
    EXPECT_EQ(eventos,
              (std::vector<std::string>{"ana cierre  ", "ana login  ", "ana cierre  ", "ana login  "}));
}

TEST_F(VentanaPortapapeles, BloquearNoImpideElBorrado) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->copiar(QStringLiteral("clave-secreta"), QStringLiteral("Contraseña de «Banco» copiada"));
    ventana->bloquear();
    ASSERT_NE(hijo("pantalla_login"), nullptr);
    // The lock took the copy away at once.
    EXPECT_EQ(portapapeles(), QString());
    // Whatever the clipboard holds by then goes, even another program's text.
    QApplication::clipboard()->setText(QStringLiteral("de otro programa"));

    // The clearing scheduled by the copy outlives the lock. It runs on the login screen, where
    // there is no status line to report to, and must neither fail nor write its notice into the
    // login message.
    EXPECT_EQ(ejecutar_pendientes(20000), 1);
    EXPECT_EQ(portapapeles(), QString());
    EXPECT_FALSE(ventana->lbl_estado);
    EXPECT_EQ(hijo("lbl_estado"), nullptr);
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QString());
    // The copy's own blanking finds no status line either.
    ejecutar_pendientes(BLANQUEO_MS);
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QString());
}

// ---------------------------------------------------------------------------------------------------------------
// Status line

class VentanaEstado : public VentanaPrueba {};

// Every message schedules its own blanking, and a blanking empties the line whatever it shows by
// then.
TEST_F(VentanaEstado, SeBorraASeisSegundosSinCancelarLosAnteriores) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->estado(QStringLiteral("Entrada guardada y cifrada"));
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Entrada guardada y cifrada"));
    EXPECT_EQ(ejecutar_pendientes(BLANQUEO_MS), 1);
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QString());

    ventana->estado(QStringLiteral("primero"));
    ventana->estado(QStringLiteral("segundo"));
    ASSERT_EQ(pendientes_de(BLANQUEO_MS), 2);
    // The first message's blanking takes the second one early.
    ASSERT_TRUE(ejecutar_primera(BLANQUEO_MS));
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QString());
    // The second message's blanking is still waiting, although the line is already empty.
    EXPECT_EQ(pendientes_de(BLANQUEO_MS), 1);
}

// Without a status line the message is dropped: it does not move to the login label, and no
// blanking is scheduled for it.
TEST_F(VentanaEstado, EnElLoginNoHaceNada) {
    preparar();
    abrir_ventana();
    ASSERT_NE(hijo("pantalla_login"), nullptr);
    ventana->estado(QStringLiteral("no se ve"));
    EXPECT_EQ(hijo("lbl_estado"), nullptr);
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QString());
    EXPECT_EQ(pendientes_de(BLANQUEO_MS), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Screen switching

class VentanaLimpiar : public VentanaPrueba {};

TEST_F(VentanaLimpiar, CierraElDialogoYQuitaLaPantallaEnElActo) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    QPointer<QWidget> pantalla = hijo("pantalla_principal");
    QPointer<QDialog> dialogo = new QDialog(ventana.get());
    // Stays at -1 if the timer never fires, which cannot be mistaken for the expected 0.
    int hijos_al_limpiar = -1;
    // exec() blocks in its own event loop, so the switch has to come from a timer that fires
    // inside it. The children are counted in the same callback, before any deferred deletion can
    // run, which shows that screen and dialog leave the window at once.
    QTimer::singleShot(0, ventana.get(), [&] {
        ventana->limpiar();
        hijos_al_limpiar =
            static_cast<int>(ventana->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size());
    });
    // Waits as a dialog opened from a button does, until the switch closes it without a result.
    EXPECT_EQ(dialogo->exec(), QDialog::Rejected);
    EXPECT_EQ(hijos_al_limpiar, 0);
    EXPECT_FALSE(ventana->lbl_estado);
    EXPECT_EQ(hijo("lbl_estado"), nullptr);

    // Detached is not yet destroyed: this delivers the pending deletions, after which both
    // QPointers must be null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(pantalla);
    EXPECT_FALSE(dialogo);
}

class CarpetaRara : public VentanaPrueba {};

// A program folder whose name is not valid UTF-8: the window starts over it and watches it.
TEST_F(CarpetaRara, UnaRutaQueNoEsUtf8NoImpideArrancar) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, so a strict conversion of this path to
    // text would fail.
    const std::filesystem::path base = carpeta.ruta() / "datos\xff\xfe";
    rutas = rutas_en(base, base / "datos");
    ASSERT_NO_THROW(abrir_ventana());
    EXPECT_NE(hijo("pantalla_setup"), nullptr);
    // Runs the periodic look at the folder as well, since it handles the path again after
    // start-up.
    EXPECT_NO_THROW(ejecutar_pendientes(SONDEO_MS));
}

} // namespace
} // namespace zunvela::pruebas
