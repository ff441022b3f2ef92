// Real message boxes and file dialogs, answered by timers while the code that opened them waits in their own
// event loops, with the inactivity lock, Ctrl+L and the refresh firing inside those loops: every lock must
// end at the login screen, which has the keyboard, with nothing deleted under a loop that still runs.

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/ventana_prueba.hpp"
#include "ui/kit.hpp"
#include "ui/modelo_entradas.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const QString AJENA = QStringLiteral(
    "La bóveda ha cambiado en otro equipo (¿se restauró una copia de seguridad?). Vuelve a entrar.");

// Closes whatever modal window is left, top first, so a step that never came cannot hang the run.
void cerrar_modales() {
    for (int i = 0; i < 20; ++i) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w)
            return;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    }
}

// Steps acted on the top modal window while the code that opened it waits in exec(). Each step waits on a
// timer of its own: a step whose action opens a nested loop blocks its own timer, not the next step's.
class Guion {
public:
    struct Paso {
        std::function<bool(QWidget*)> cual;
        std::function<void(QWidget*)> accion;
    };

    explicit Guion(std::vector<Paso> pasos, int limite_ms = 8000)
        : pasos_(std::move(pasos))
        , limite_ms_(limite_ms) {
        reloj_.start();
        armar(0);
    }

    std::size_t hechos() const { return hechos_; }
    std::size_t total() const { return pasos_.size(); }

private:
    void armar(std::size_t i) {
        if (i >= pasos_.size())
            return;
        auto* t = timers_.emplace_back(std::make_unique<QTimer>()).get();
        t->setInterval(5);
        QObject::connect(t, &QTimer::timeout, t, [this, t, i] {
            QWidget* w = QApplication::activeModalWidget();
            if (w && w->isVisible() && pasos_[i].cual(w)) {
                t->stop();
                hechos_ = i + 1;
                armar(i + 1);
                // As a window manager does with each new window; offscreen, one shown as another closes
                // is left inactive.
                if (!w->isActiveWindow()) {
                    w->activateWindow();
                    (void)QTest::qWaitForWindowActive(w, 500);
                }
                pasos_[i].accion(w);
            } else if (reloj_.elapsed() > limite_ms_) {
                t->stop();
                cerrar_modales();
            }
        });
        t->start();
    }

    std::vector<Paso> pasos_;
    int limite_ms_;
    QElapsedTimer reloj_;
    std::vector<std::unique_ptr<QTimer>> timers_;
    std::size_t hechos_ = 0;
};

std::function<bool(QWidget*)> dialogo(const QString& titulo) {
    return [titulo](QWidget* w) {
        return qobject_cast<Dialogo*>(w) && w->windowTitle() == titulo;
    };
}
std::function<bool(QWidget*)> caja(const QString& texto) {
    return [texto](QWidget* w) {
        auto* c = qobject_cast<QMessageBox*>(w);
        return c && c->text() == texto;
    };
}
bool archivos(QWidget* w) {
    return qobject_cast<QFileDialog*>(w) != nullptr;
}

std::function<void(QWidget*)> pulsar(const char* nombre) {
    return [nombre](QWidget* w) {
        auto* b = w->findChild<QPushButton*>(QString::fromLatin1(nombre));
        ASSERT_NE(b, nullptr) << nombre;
        QTest::mouseClick(b, Qt::LeftButton);
    };
}
// A password shorter than eight characters in the prompt, then "Aceptar": the prompt's own warning.
void password_corta(QWidget* p) {
    p->findChild<QLineEdit*>(QStringLiteral("ent_pwd1"))->setText(QStringLiteral("corta"));
    pulsar("btn_aceptar")(p);
}

// Where the backup of the test at hand goes: inside its own data folder's parent.
fs::path& destino_copia() {
    static fs::path ruta;
    return ruta;
}

enum class Disparo { inactividad, ctrl_l, boveda_ajena };

struct Caso {
    const char* nombre;
    // Opens the first modal window; returns once it and everything over it are closed.
    std::function<void(ZunVela&)> abrir;
    // Up to the window over which the lock comes; the last step's window is still open when it comes.
    std::vector<Guion::Paso> pasos;
    Disparo disparo = Disparo::inactividad;
};

void PrintTo(const Caso& c, std::ostream* os) {
    *os << c.nombre;
}

class ModalReal : public VentanaPrueba, public ::testing::WithParamInterface<Caso> {
protected:
    // ana, administrator, with "banco" selected on the main screen; boxes and file dialogs are real.
    void SetUp() override {
        auto alm = preparar();
        banco = alm->nueva_entrada(entrada("banco", "Tq7#mPz!2wLx"));
        alm.reset();
        abrir_ventana();
        // The user is at this window: it has the keyboard.
        ventana->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(ventana.get()));
        entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
        ASSERT_NE(hijo("pantalla_principal"), nullptr);
        auto* tabla = hijo<QTreeView>("tabla");
        auto* m = static_cast<ModeloEntradas*>(tabla->model());
        tabla->setCurrentIndex(m->index(m->fila_de(QString::fromStdString(banco)), 0));
        destino_copia() = carpeta.ruta() / "copia_prueba.zip";
        mensajes::activar_prueba(nullptr);
    }
    void TearDown() override {
        cerrar_modales();
        mensajes::activar_prueba(&cajas);
        VentanaPrueba::TearDown();
    }

    // Run from inside the last step's loop, as the real timers would run there.
    void disparar(Disparo d) {
        if (d == Disparo::inactividad) {
            avanzar(6min);
            EXPECT_EQ(ejecutar_pendientes(VIGILANCIA_MS), 1);
        } else if (d == Disparo::ctrl_l) {
            // Pressed wherever the top window has put the focus.
            QWidget* arriba = QApplication::activeModalWidget();
            ASSERT_NE(arriba, nullptr);
            QWidget* foco = arriba->focusWidget() ? arriba->focusWidget() : arriba;
            QTest::keyClick(foco, Qt::Key_L, Qt::ControlModifier);
        } else {
            restaurar_otra_boveda();
            ejecutar_pendientes(SONDEO_MS);
            EXPECT_EQ(ejecutar_pendientes(REFRESCO_MS), 1);
            esperar_lectura();
        }
        // Locked at once, the entries out of sight at once; the login screen waits until no loop runs.
        EXPECT_FALSE(ventana->alm->desbloqueado());
        const QWidget* principal = hijo("pantalla_principal");
        EXPECT_TRUE(!principal || !principal->isVisible());
        EXPECT_EQ(hijo("pantalla_login"), nullptr) << "built under a modal loop that still runs";
    }

    std::string banco;
};

TEST_P(ModalReal, ElBloqueoBajoUnaVentanaModalAbiertaTerminaEnElLogin) {
    const Caso& c = GetParam();
    std::vector<Guion::Paso> pasos = c.pasos;
    auto& ultimo = pasos.back().accion;
    ultimo = [this, antes = ultimo, d = c.disparo](QWidget* w) {
        if (antes)
            antes(w);
        disparar(d);
    };
    bool aviso_sobre_login = false;
    if (c.disparo == Disparo::boveda_ajena)
        pasos.push_back({caja(AJENA), [&](QWidget* w) {
                             aviso_sobre_login = hijo("pantalla_login") != nullptr;
                             static_cast<QMessageBox*>(w)->buttons().front()->click();
                         }});
    Guion guion(std::move(pasos));
    c.abrir(*ventana);
    EXPECT_EQ(guion.hechos(), guion.total());

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_NE(hijo("pantalla_login"), nullptr);
    EXPECT_EQ(hijo("pantalla_principal"), nullptr);
    EXPECT_FALSE(ventana->alm->desbloqueado());
    if (c.disparo == Disparo::boveda_ajena) {
        EXPECT_TRUE(aviso_sobre_login);
    }
    // Typing goes to the password at once (one user: her name is filled in). A lock from another computer
    // ends in a box over the login instead, which offscreen is never made active.
    if (c.disparo != Disparo::boveda_ajena) {
        EXPECT_TRUE(
            QTest::qWaitFor([this] { return QApplication::focusWidget() == hijo("ent_password"); }, 2000))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                            : "nothing");
    }
    // Nothing of the closed dialogs is left behind.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_EQ(qobject_cast<QDialog*>(w), nullptr) << w->metaObject()->className();
    // The window goes on working: the right password opens it again.
    mensajes::activar_prueba(&cajas);
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    if (c.disparo != Disparo::boveda_ajena) {
        EXPECT_NE(hijo("pantalla_principal"), nullptr);
    }
}

const QString USUARIOS = QStringLiteral("Usuarios y permisos");
const QString PROMPT_ANA = QStringLiteral("Nueva contraseña para «ana»");
const QString AJUSTES = QStringLiteral("Ajustes");
const QString MAESTRA = QStringLiteral("Tu nueva contraseña maestra");
const QString COPIA = QStringLiteral("Copia de seguridad");
const QString CORTOS = QStringLiteral("Nombre y contraseña de al menos 8 caracteres");
const QString MINIMO = QStringLiteral("Mínimo 8 caracteres");

void usuarios(ZunVela& v) {
    v.dlg_usuarios();
}
void ajustes(ZunVela& v) {
    v.dlg_ajustes();
}
void copia(ZunVela& v) {
    v.dlg_backup();
}

INSTANTIATE_TEST_SUITE_P(
    Situaciones, ModalReal,
    ::testing::Values(
        Caso{"usuarios_aviso_de_crear",
             usuarios,
             {{dialogo(USUARIOS), pulsar("btn_crear_usuario")}, {caja(CORTOS), {}}}},
        Caso{"editor_aviso_de_guardar",
             [](ZunVela& v) { v.dlg_entrada(); },
             {{dialogo(QStringLiteral("Nueva entrada")), pulsar("btn_guardar")},
              {caja(QStringLiteral("Nombre y contraseña son obligatorios")), {}}}},
        Caso{"ajustes_prompt",
             ajustes,
             {{dialogo(AJUSTES), pulsar("btn_cambiar_maestra")}, {dialogo(MAESTRA), {}}}},
        Caso{"ajustes_prompt_aviso_minimo",
             ajustes,
             {{dialogo(AJUSTES), pulsar("btn_cambiar_maestra")},
              {dialogo(MAESTRA), password_corta},
              {caja(MINIMO), {}}}},
        Caso{"usuarios_prompt",
             usuarios,
             {{dialogo(USUARIOS), pulsar("btn_nueva_pwd_ana")}, {dialogo(PROMPT_ANA), {}}}},
        Caso{"usuarios_prompt_aviso_minimo",
             usuarios,
             {{dialogo(USUARIOS), pulsar("btn_nueva_pwd_ana")},
              {dialogo(PROMPT_ANA), password_corta},
              {caja(MINIMO), {}}}},
        Caso{
            "copia_dialogo_de_guardar", copia, {{dialogo(COPIA), pulsar("btn_crear_copia")}, {archivos, {}}}},
        Caso{"copia_creada",
             copia,
             {{dialogo(COPIA), pulsar("btn_crear_copia")},
              {archivos,
               [](QWidget* w) {
                   auto* fd = static_cast<QFileDialog*>(w);
                   fd->selectFile(QString::fromStdString(destino_copia().string()));
                   static_cast<QDialog*>(fd)->accept(); // the file dialog's own accept is protected
               }},
              {caja(QStringLiteral("Copia creada correctamente.")), {}}}},
        Caso{"ctrl_l_en_el_editor",
             [](ZunVela& v) { v.dlg_entrada(); },
             {{dialogo(QStringLiteral("Nueva entrada")), {}}},
             Disparo::ctrl_l},
        Caso{"ctrl_l_en_el_aviso_de_un_prompt",
             ajustes,
             {{dialogo(AJUSTES), pulsar("btn_cambiar_maestra")},
              {dialogo(MAESTRA), password_corta},
              {caja(MINIMO), {}}},
             Disparo::ctrl_l},
        Caso{"ctrl_l_en_el_dialogo_de_guardar",
             copia,
             {{dialogo(COPIA), pulsar("btn_crear_copia")}, {archivos, {}}},
             Disparo::ctrl_l},
        Caso{"usuarios_aviso_y_boveda_restaurada_fuera",
             usuarios,
             {{dialogo(USUARIOS), pulsar("btn_crear_usuario")}, {caja(CORTOS), {}}},
             Disparo::boveda_ajena},
        Caso{"pregunta_de_borrar_sobre_la_ventana",
             [](ZunVela& v) {
                 QTest::mouseClick(v.findChild<QPushButton*>(QStringLiteral("btn_borrar")), Qt::LeftButton);
             },
             {{caja(QStringLiteral("¿Mover «banco» a la papelera?\nSe eliminará del todo a los 30 días.")),
               {}}}}),
    [](const ::testing::TestParamInfo<Caso>& i) { return std::string(i.param.nombre); });

} // namespace
} // namespace zunvela::pruebas
