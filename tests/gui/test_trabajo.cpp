// Long store work (a wait for another program's lock, a login's derivations) with the window alive: it
// paints and its timers fire, but it takes no input and nothing else touches the store until the work is
// over.

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "hijo_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

using namespace std::chrono_literals;

const QString ESPERANDO = QStringLiteral("Esperando a otro ZunVELA…");
const QString OTRO_NO_RESPONDE = QStringLiteral(
    "Otro ZunVELA está usando la carpeta de datos y no responde. Inténtalo de nuevo en unos segundos.");

// Counts the paints a widget receives.
class Pintadas : public QObject {
public:
    explicit Pintadas(QWidget* w) { w->installEventFilter(this); }
    int n = 0;

protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (e->type() == QEvent::Paint)
            ++n;
        return QObject::eventFilter(o, e);
    }
};

// What the window looked like from a timer that fired while the work ran.
struct Visto {
    bool disparado = false;
    bool principal = false;
    bool desbloqueado = false;
    QString estado;
    bool cursor_ocupado = false;
    int pintadas = 0;
    int preguntas = 0;
    std::size_t entradas = 0;
};

class VentanaViva : public VentanaPrueba {
protected:
    // Another program on the same data folder, holding its lock for `ms` from the moment it says so.
    std::unique_ptr<Hijo> otro_programa_con_el_cerrojo(int ms) {
        auto h = std::make_unique<Hijo>(
            std::vector<std::string>{rutas.DATOS.string(), "cerrojo", "-", std::to_string(ms), "0"});
        const auto limite = std::chrono::steady_clock::now() + 10s;
        while (h->salida().find("cerrojo\n") == std::string::npos &&
               std::chrono::steady_clock::now() < limite && h->leer(10ms)) {
        }
        EXPECT_NE(h->salida().find("cerrojo\n"), std::string::npos) << h->salida();
        return h;
    }

    // Until the other program says it let the folder go.
    static void esperar_que_suelte(Hijo& h) {
        const auto limite = std::chrono::steady_clock::now() + 10s;
        while (h.salida().find("libre\n") == std::string::npos && std::chrono::steady_clock::now() < limite &&
               h.leer(10ms)) {
        }
        EXPECT_NE(h.salida().find("libre\n"), std::string::npos) << h.salida();
    }

    // "ana" logged in over "Uno" and "Dos", "Dos" selected.
    void abrir_con_dos_entradas() {
        auto alm = preparar();
        alm->nueva_entrada(entrada("Uno", "p1"));
        alm->nueva_entrada(entrada("Dos", "p2"));
        alm.reset();
        abrir_ventana();
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        auto* tabla = hijo<QTreeView>("tabla");
        tabla->setCurrentIndex(tabla->model()->index(0, 0));
    }

    QTreeView* tabla() const { return hijo<QTreeView>("tabla"); }

    // Looks at the window from a real timer, `ms` after now, running `tambien` there first.
    void mirar_en(int ms, Visto& visto, Pintadas& pintadas, std::function<void()> tambien = {}) {
        QTimer::singleShot(ms, ventana.get(), [this, &visto, &pintadas, tambien] {
            if (tambien)
                tambien();
            visto.disparado = true;
            visto.principal = hijo("pantalla_principal") != nullptr;
            visto.desbloqueado = ventana->alm->desbloqueado();
            auto* estado = hijo<QLabel>("lbl_estado");
            visto.estado = estado ? estado->text() : QString();
            visto.cursor_ocupado =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            visto.pintadas = pintadas.n;
            visto.preguntas = static_cast<int>(cajas.llamadas.size());
            visto.entradas = ventana->alm->boveda()["entradas"].size();
        });
    }
};

// Another program keeps the folder while the window moves an entry to the trash: the window paints, its
// timers fire, a click meanwhile does nothing, the inactivity lock waits for the change, and the change is
// saved once the other program lets go.
TEST_F(VentanaViva, GuardarMientrasOtroProgramaTieneLaCarpeta) {
    abrir_con_dos_entradas();
    Pintadas pintadas(tabla()->viewport());
    Visto antes_de_nada;
    Visto tras_la_inactividad;
    mirar_en(60, antes_de_nada, pintadas, [this] {
        tabla()->viewport()->update();
        // A second click on the button while the first one's change waits.
        QTest::mouseClick(hijo("btn_borrar"), Qt::LeftButton);
    });
    mirar_en(400, tras_la_inactividad, pintadas, [this] {
        avanzar(std::chrono::minutes(10));
        ejecutar_pendientes(VIGILANCIA_MS);
    });

    const auto otro = otro_programa_con_el_cerrojo(1500);
    cajas.respuestas.push_back(true);
    QTest::mouseClick(hijo("btn_borrar"), Qt::LeftButton);

    // The change was made after the other program let go, in one piece.
    esperar_que_suelte(*otro);
    ASSERT_TRUE(antes_de_nada.disparado);
    EXPECT_TRUE(antes_de_nada.principal);
    EXPECT_EQ(antes_de_nada.estado, ESPERANDO);
    EXPECT_TRUE(antes_de_nada.cursor_ocupado);
    EXPECT_EQ(antes_de_nada.preguntas, 1) << "the second click was taken";
    ASSERT_TRUE(tras_la_inactividad.disparado);
    EXPECT_GT(tras_la_inactividad.pintadas, 0);
    EXPECT_TRUE(tras_la_inactividad.principal);
    EXPECT_TRUE(tras_la_inactividad.desbloqueado);
    EXPECT_EQ(tras_la_inactividad.entradas, 2u) << "changed before the other program let go";
    EXPECT_EQ(cajas.llamadas.size(), 1u);
    ASSERT_TRUE(ventana->alm->desbloqueado());
    ASSERT_EQ(ventana->alm->boveda()["entradas"].size(), 1u);
    EXPECT_EQ(texto_de(ventana->alm->boveda()["entradas"][0], "nombre"), "Uno");
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Entrada eliminada"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Back in the event loop, the inactivity seen meanwhile locks.
    QTest::qWait(0);
    EXPECT_FALSE(ventana->alm->desbloqueado());
    EXPECT_NE(hijo("pantalla_login"), nullptr);
}

// Held longer than the window waits: the usual error, nothing changed, the window as it was.
TEST_F(VentanaViva, SiElOtroNoSueltaLaCarpetaElErrorDeSiempre) {
    ajustar_almacen = [](OpcionesAlmacen& op) {
        op.espera_cerrojo = 400ms;
    };
    abrir_con_dos_entradas();
    Pintadas pintadas(tabla()->viewport());
    Visto visto;
    mirar_en(100, visto, pintadas, [this] { tabla()->viewport()->update(); });

    const auto otro = otro_programa_con_el_cerrojo(20000);
    cajas.respuestas.push_back(true);
    QTest::mouseClick(hijo("btn_borrar"), Qt::LeftButton);

    ASSERT_TRUE(visto.disparado);
    EXPECT_EQ(visto.estado, ESPERANDO);
    EXPECT_GT(visto.pintadas, 0);
    ASSERT_EQ(cajas.llamadas.size(), 2u);
    EXPECT_EQ(cajas.llamadas[1].tipo, mensajes::Tipo::error);
    EXPECT_EQ(cajas.llamadas[1].texto, OTRO_NO_RESPONDE);
    EXPECT_EQ(ventana->alm->boveda()["entradas"].size(), 2u);
    EXPECT_NE(texto_de_etiqueta("lbl_estado"), ESPERANDO);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(ventana->alm->desbloqueado());
}

// The settings are saved under the same lock: while the other program keeps the folder the window paints
// and says why, and the new value is written once the other lets go.
TEST_F(VentanaViva, GuardarLosAjustesMientrasOtroProgramaTieneLaCarpeta) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 7})"));
    Pintadas pintadas(tabla()->viewport());
    Visto visto;
    std::unique_ptr<Hijo> otro;
    Vigia vigia(
        [&](Dialogo* d) {
            auto* autolock = d->findChild<QSpinBox*>(QStringLiteral("spn_autolock"));
            auto* guardar = d->findChild<QPushButton*>(QStringLiteral("btn_guardar_ajustes"));
            ASSERT_TRUE(autolock && guardar);
            autolock->setValue(9);
            otro = otro_programa_con_el_cerrojo(1000);
            mirar_en(200, visto, pintadas, [this] { tabla()->viewport()->update(); });
            QTest::mouseClick(guardar, Qt::LeftButton);
        },
        [](Dialogo* d) { return d->windowTitle() == QStringLiteral("Ajustes"); });
    ventana->dlg_ajustes();
    ASSERT_TRUE(vigia.visto());
    ASSERT_NE(otro, nullptr);

    esperar_que_suelte(*otro);
    ASSERT_TRUE(visto.disparado);
    EXPECT_EQ(visto.estado, ESPERANDO);
    EXPECT_TRUE(visto.cursor_ocupado);
    EXPECT_GT(visto.pintadas, 0);
    EXPECT_EQ(leer_json(rutas.F_CONFIG).value("autolock_min", 0), 9);
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"), QStringLiteral("Ajustes guardados"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(cajas.llamadas.empty());
}

// Holds whoever reads the store's clock off the window's thread (a login on its worker) until the test opens
// it; never for more than a few seconds, so a window that never lets the test in fails instead of hanging.
class Compuerta {
public:
    void esperar() {
        std::unique_lock<std::mutex> l(m_);
        ++esperas_;
        fin_.wait_for(l, 5s, [this] { return abierta_; });
    }
    void abrir() {
        {
            const std::lock_guard<std::mutex> l(m_);
            abierta_ = true;
        }
        fin_.notify_all();
    }
    int esperas() {
        const std::lock_guard<std::mutex> l(m_);
        return esperas_;
    }

private:
    std::mutex m_;
    std::condition_variable fin_;
    bool abierta_ = false;
    int esperas_ = 0;
};

class TrabajoEnHilo : public VentanaViva {
protected:
    void SetUp() override {
        // The gate is replaced only while no worker runs.
        ajustar_almacen = [this](OpcionesAlmacen& op) {
            op.reloj = [this, t = instante] {
                if (QThread::currentThread() != QCoreApplication::instance()->thread())
                    compuerta->esperar();
                return *t;
            };
        };
    }

    struct Durante : Visto {
        bool login = false;
        bool formulario_activo = true;
        bool barra = false;
        int esperas = 0;
    };

    // Logs in with `pwd` while a real timer looks at the window and plays the impatient user: clicks
    // again, presses Enter in the password, lets the inactivity check and the vault's look run.
    Durante entrar_mirando(const std::string& pwd) {
        compuerta = std::make_shared<Compuerta>();
        abrir_ventana();
        auto* lienzo = hijo("pantalla_login");
        pintadas = std::make_unique<Pintadas>(lienzo);
        QTimer::singleShot(50, ventana.get(), [this, lienzo] {
            lienzo->update();
            QTest::qWait(20);
            Durante& d = durante;
            d.disparado = true;
            d.login = hijo("pantalla_login") != nullptr;
            d.pintadas = pintadas->n;
            d.formulario_activo = hijo("panel_login") && hijo("panel_login")->isEnabled();
            d.barra = hijo("barra_login") && hijo("barra_login")->isVisible();
            d.cursor_ocupado =
                QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
            if (auto* b = hijo("btn_desbloquear"))
                QTest::mouseClick(b, Qt::LeftButton);
            if (auto* p = hijo("ent_password"))
                QTest::keyClick(p, Qt::Key_Return);
            avanzar(std::chrono::minutes(10));
            ejecutar_pendientes(VIGILANCIA_MS);
            ejecutar_pendientes(SONDEO_MS);
            ejecutar_pendientes(REFRESCO_MS);
            d.esperas = compuerta->esperas();
            compuerta->abrir();
        });
        entrar(QStringLiteral("ana"), QString::fromStdString(pwd));
        compuerta->abrir();
        return durante;
    }

    Durante durante;
    std::unique_ptr<Pintadas> pintadas;
    std::shared_ptr<Compuerta> compuerta = std::make_shared<Compuerta>();
};

// The derivations and the opening run on a worker: the login screen paints, shows the bar, takes no second
// try, and the inactivity check and the vault's look wait; then the main screen, unlocked.
TEST_F(TrabajoEnHilo, LaVentanaSigueVivaMientrasSeEntra) {
    preparar();
    const Durante d = entrar_mirando(PWD_ANA);
    ASSERT_TRUE(d.disparado);
    EXPECT_EQ(d.esperas, 1) << "the store's clock was read once, off the window's thread, before the timer";
    EXPECT_TRUE(d.login);
    EXPECT_GT(d.pintadas, 0);
    EXPECT_FALSE(d.formulario_activo);
    EXPECT_TRUE(d.barra);
    EXPECT_TRUE(d.cursor_ocupado);

    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    EXPECT_TRUE(ventana->alm->desbloqueado());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The check put off meanwhile runs now, with the login as the last activity: no lock.
    QTest::qWait(0);
    ejecutar_pendientes(VIGILANCIA_MS);
    EXPECT_TRUE(ventana->alm->desbloqueado());
    EXPECT_NE(hijo("pantalla_principal"), nullptr);
}

// A wrong password counts once however often the user presses meanwhile; the form comes back as it was.
// Five failures lock the account out, and the right password then gets the lock-out's message.
TEST_F(TrabajoEnHilo, UnFalloCuentaUnaVezYElBloqueoSigueDiciendoseEnElLogin) {
    preparar();
    const Durante d = entrar_mirando("otra-cosa-1");
    ASSERT_TRUE(d.disparado);
    EXPECT_FALSE(d.formulario_activo);
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QStringLiteral("Usuario o contraseña incorrectos (1/5)"));
    EXPECT_EQ(registro_en_disco("ana").at("intentos"), 1);
    EXPECT_TRUE(hijo("panel_login")->isEnabled());
    EXPECT_FALSE(hijo("barra_login")->isVisible());
    EXPECT_EQ(hijo<QLineEdit>("ent_password")->text(), QStringLiteral("otra-cosa-1"));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    compuerta->abrir();
    for (int i = 2; i <= 4; ++i)
        entrar(QStringLiteral("ana"), QStringLiteral("otra-cosa-1"));
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QStringLiteral("Usuario o contraseña incorrectos (4/5)"));
    entrar(QStringLiteral("ana"), QStringLiteral("otra-cosa-1"));
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"),
              QStringLiteral("5 intentos fallidos: cuenta bloqueada 5 minutos"));
    avanzar(30s);
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    EXPECT_EQ(texto_de_etiqueta("lbl_mensaje"), QStringLiteral("Cuenta bloqueada. Inténtalo en 5 min"));
    EXPECT_NE(hijo("pantalla_login"), nullptr);
    EXPECT_FALSE(ventana->alm->desbloqueado());
}

// An import's sealing and writing run on the worker too, the dialog painting with its bar moving.
TEST_F(TrabajoEnHilo, UnaImportacionNoCongelaLaVentana) {
    preparar();
    abrir_ventana();
    compuerta->abrir();
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    ASSERT_NE(hijo("pantalla_principal"), nullptr);
    compuerta = std::make_shared<Compuerta>();
    cajas.archivos.push_back(
        QString::fromStdString((std::filesystem::path(ZUNVELA_FIXTURES) / "keepassxc.csv").string()));
    Durante& d = durante;
    std::size_t importadas = 0;
    QString aviso;
    Vigia v(
        [&](Dialogo* dlg) {
            auto* resumen = dlg->findChild<QLabel*>(QStringLiteral("lbl_resumen"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return !resumen->text().startsWith("Leyendo"); }, 5000));
            auto* barra = dlg->findChild<QProgressBar*>(QStringLiteral("progreso"));
            auto* boton = dlg->findChild<QPushButton*>(QStringLiteral("btn_importar"));
            QTimer::singleShot(50, dlg, [&, dlg, barra, boton] {
                d.disparado = true;
                d.login = dlg->isVisible();
                d.barra = barra->isVisible() && barra->maximum() == 0;
                d.formulario_activo = boton->isEnabled();
                d.cursor_ocupado = QApplication::overrideCursor() != nullptr;
                QTest::mouseClick(boton, Qt::LeftButton);
                avanzar(std::chrono::minutes(10));
                ejecutar_pendientes(VIGILANCIA_MS);
                d.esperas = compuerta->esperas();
                compuerta->abrir();
            });
            QTest::mouseClick(boton, Qt::LeftButton);
            // Looked at before control is back in an event loop, where the put-off check may lock.
            importadas = ventana->alm->entradas_visibles().size();
            aviso = ventana->lbl_estado ? ventana->lbl_estado->text() : QString();
        },
        [](Dialogo* dlg) { return dlg->objectName() == QStringLiteral("dlg_importar"); });
    ventana->dlg_importar();
    ASSERT_TRUE(v.visto());
    ASSERT_TRUE(d.disparado);
    EXPECT_TRUE(d.login) << "the dialog was gone while its import ran";
    EXPECT_TRUE(d.barra);
    EXPECT_FALSE(d.formulario_activo);
    EXPECT_TRUE(d.cursor_ocupado);
    EXPECT_GE(d.esperas, 1);
    EXPECT_EQ(importadas, 3u);
    EXPECT_EQ(aviso, QStringLiteral("3 entradas importadas y cifradas"));
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA)).at("entradas").size(), 3u);
    // The inactivity check that came meanwhile runs once the import is over: ten minutes since the click.
    QTest::qWait(0);
    EXPECT_FALSE(ventana->alm->desbloqueado());
}

} // namespace
} // namespace zunvela::pruebas
