// A password leaves its input only through the program's copy rule (secret hint, timed clearing): the
// context menu's "Copiar" and "Cortar" too, and nothing a user does with the mouse or the keyboard hands it
// to the selection other programs paste with the middle button (X11 PRIMARY). The selection cases need a
// platform that has one: they skip offscreen and run under a private X server (see tests/CMakeLists.txt).

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "tests/entorno_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

// One word: a double click selects all of it.
const QString CLAVE = QStringLiteral("Tq7mPz2wLxR9");
const QString COPIADA = QStringLiteral("Contraseña copiada · el portapapeles se borrará en 20 s");
constexpr int PORTAPAPELES_MS = 20000;

// Offscreen has neither a primary selection nor X11's line-deleting keys: these cases run again under a
// private X server (the ctest gui_x11_copia_contrasenas). Anywhere else their lack is the machine's.
bool fuera_de_pantalla() {
    return QGuiApplication::platformName() == QStringLiteral("offscreen");
}
#define SIN_X11_SE_OMITE(motivo)                                                                             \
    do {                                                                                                     \
        if (fuera_de_pantalla())                                                                             \
            GTEST_SKIP() << "fuera de pantalla no hay " << (motivo) << ": se prueba bajo X11";               \
        OMITIR_O_FALLAR(std::string("la plataforma ") + QGuiApplication::platformName().toStdString() +      \
                        " no tiene " + (motivo));                                                            \
    } while (false)
#define SIN_SELECCION_SE_SALTA()                                                                             \
    do {                                                                                                     \
        if (!QGuiApplication::clipboard()->supportsSelection())                                              \
            SIN_X11_SE_OMITE("selección primaria");                                                          \
    } while (false)

// The primary selection as another program pastes it: asked by another process, while this one answers.
// Without xclip, as this program reads it.
QString seleccion_ajena() {
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (xclip.isEmpty())
        return QGuiApplication::clipboard()->text(QClipboard::Selection);
    QProcess p;
    p.start(xclip, {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("primary")});
    EXPECT_TRUE(p.waitForStarted(5000));
    QElapsedTimer reloj;
    reloj.start();
    while (p.state() != QProcess::NotRunning && reloj.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(p.state(), QProcess::NotRunning) << "xclip no terminó";
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Neither this program nor another one finds `texto` in the primary selection.
void fuera_de_la_seleccion(const QString& texto) {
    EXPECT_FALSE(QGuiApplication::clipboard()->text(QClipboard::Selection).contains(texto));
    EXPECT_FALSE(seleccion_ajena().contains(texto));
}

// The input's context menu, open.
QMenu* menu_de(QLineEdit* e) {
    const QPoint centro = e->rect().center();
    QContextMenuEvent ev(QContextMenuEvent::Mouse, centro, e->mapToGlobal(centro));
    QApplication::sendEvent(e, &ev);
    for (auto* m : e->findChildren<QMenu*>())
        if (m->isVisible())
            return m;
    return nullptr;
}

// Picks the entry the user reads as `nombre` ("Copiar", "Cortar"…) in the input's context menu.
void elegir_del_menu(QLineEdit* e, const QString& nombre) {
    QMenu* menu = menu_de(e);
    ASSERT_NE(menu, nullptr);
    QAction* accion = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().section(QLatin1Char('\t'), 0, 0).remove(QLatin1Char('&')) == nombre)
            accion = a;
    if (!accion) {
        menu->close();
        FAIL() << "el menú no tiene " << nombre.toStdString();
    }
    EXPECT_TRUE(accion->isEnabled()) << nombre.toStdString();
    accion->trigger();
    menu->close();
}

// Where a password is shown in clear in an input: the editor, the generator, the login screen's input and an
// old password of the details' history, both with their eye pressed.
enum class Lugar { editor, generador, acceso_con_ojo, historial };
constexpr Lugar TODOS[] = {Lugar::editor, Lugar::generador, Lugar::acceso_con_ojo, Lugar::historial};
constexpr Lugar ESCRIBIBLES[] = {Lugar::editor, Lugar::generador, Lugar::acceso_con_ojo};

std::string nombre_de(Lugar l) {
    switch (l) {
    case Lugar::editor:
        return "editor";
    case Lugar::generador:
        return "generador";
    case Lugar::acceso_con_ojo:
        return "acceso_con_ojo";
    case Lugar::historial:
        return "historial";
    }
    return {};
}

void PrintTo(Lugar l, std::ostream* os) {
    *os << nombre_de(l);
}

class CampoPrueba : public VentanaPrueba {
protected:
    // Runs `pasos` on the input `nombre` of the dialog `abrir` opens, holding `texto`.
    void en_dialogo(const char* nombre, const std::function<void(QLineEdit*)>& pasos,
                    const std::function<void()>& abrir, const QString& texto = CLAVE) {
        Vigia vigia([&](Dialogo* d) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
            auto* e = d->findChild<QLineEdit*>(QString::fromLatin1(nombre));
            ASSERT_NE(e, nullptr) << nombre;
            preparado(e, texto);
            pasos(e);
        });
        abrir();
        EXPECT_TRUE(vigia.visto());
    }

    // Holding `texto`, shown in clear (its eye pressed if it has one) and focused.
    static void preparado(QLineEdit* e, const QString& texto = CLAVE) {
        if (e->echoMode() != QLineEdit::Normal) {
            auto* ojo = e->parentWidget()->findChild<QLabel*>(QStringLiteral("ojo"));
            ASSERT_NE(ojo, nullptr);
            QTest::mouseClick(ojo, Qt::LeftButton);
            ASSERT_EQ(e->echoMode(), QLineEdit::Normal);
        }
        e->setText(texto);
        e->activateWindow();
        e->setFocus();
    }
};

class ConContrasena : public CampoPrueba, public ::testing::WithParamInterface<Lugar> {
protected:
    // Opens the place with its password input holding CLAVE in clear and focused, runs `pasos` on it and
    // closes what it opened.
    void con_campo(const std::function<void(QLineEdit*)>& pasos) {
        switch (GetParam()) {
        case Lugar::acceso_con_ojo: {
            preparar();
            abrir_ventana();
            auto* e = hijo<QLineEdit>("ent_password");
            ASSERT_NE(e, nullptr);
            ASSERT_NO_FATAL_FAILURE(preparado(e));
            pasos(e);
            return;
        }
        case Lugar::editor:
            ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
            en_dialogo("ent_password_e", pasos, [this] { ventana->dlg_entrada(); });
            return;
        case Lugar::generador:
            ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
            en_dialogo("ent_resultado", pasos, [this] { ventana->dlg_generador(); });
            return;
        case Lugar::historial: {
            {
                auto alm = preparar();
                const std::string id = alm->nueva_entrada(entrada("Banco", "Vieja-1"));
                ASSERT_TRUE(alm->editar_entrada(id, {{"password", "Nueva-2"}}));
            }
            abrir_ventana();
            entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
            ASSERT_TRUE(ventana->alm->desbloqueado());
            const EntradaBoveda e = ventana->alm->boveda()["entradas"][0];
            en_dialogo("ent_hist_0", pasos, [this, &e] { ventana->dlg_ver(e); });
            return;
        }
        }
    }

    bool solo_lectura() const { return GetParam() == Lugar::historial; }

    bool con_estado() const { return GetParam() != Lugar::acceso_con_ojo; }

    // The clipboard holds `texto` marked as secret, its clearing is due in 20 s and the status line says so.
    void copiada_con_la_regla(int pendientes_antes, const QString& texto = CLAVE) {
        const QMimeData* datos = QApplication::clipboard()->mimeData();
        ASSERT_NE(datos, nullptr);
        EXPECT_EQ(datos->text(), texto);
        EXPECT_EQ(datos->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArrayLiteral("secret"));
        EXPECT_EQ(pendientes_de(PORTAPAPELES_MS), pendientes_antes + 1);
        if (con_estado()) {
            EXPECT_EQ(texto_de_etiqueta("lbl_estado"), COPIADA);
        }
    }

    // After the delay the clipboard no longer holds the password.
    void borrada_a_su_tiempo() {
        EXPECT_GE(ejecutar_pendientes(PORTAPAPELES_MS), 1);
        EXPECT_FALSE(QApplication::clipboard()->text().contains(CLAVE));
    }
};

std::string nombre_de_lugar(const ::testing::TestParamInfo<Lugar>& info) {
    return nombre_de(info.param);
}

// ---- the context menu ----

using MenuDeContrasena = ConContrasena;

TEST_P(MenuDeContrasena, CopiarYCortarSiguenLaReglaDeCopia) {
    con_campo([this](QLineEdit* e) {
        for (const bool cortar : {false, true}) {
            if (cortar && solo_lectura())
                continue; // nothing to cut: its menu has no "Cortar"
            SCOPED_TRACE(cortar ? "Cortar" : "Copiar");
            QApplication::clipboard()->clear();
            e->setText(CLAVE);
            e->selectAll();
            const int antes = pendientes_de(PORTAPAPELES_MS);
            ASSERT_NO_FATAL_FAILURE(
                elegir_del_menu(e, cortar ? QStringLiteral("Cortar") : QStringLiteral("Copiar")));
            copiada_con_la_regla(antes);
            EXPECT_EQ(e->text(), cortar ? QString() : CLAVE);
            borrada_a_su_tiempo();
        }
    });
}

INSTANTIATE_TEST_SUITE_P(, MenuDeContrasena, ::testing::ValuesIn(TODOS), nombre_de_lugar);

// A password of the vault copied from its input with the keys is in the activity record as any copy.
using AnotacionDeContrasena = ConContrasena;

TEST_P(AnotacionDeContrasena, CtrlCQuedaAnotadaComoCualquierCopia) {
    con_campo([this](QLineEdit* e) {
        e->selectAll();
        const int antes = pendientes_de(PORTAPAPELES_MS);
        QTest::keyClick(e, Qt::Key_C, Qt::ControlModifier);
        copiada_con_la_regla(antes);
    });
    ventana->alm->esperar_registro();
    const std::string ultimo = ultimo_evento(*ventana->alm);
    EXPECT_TRUE(ultimo.starts_with("ana password_copiada ")) << ultimo;
    if (GetParam() == Lugar::historial) {
        EXPECT_TRUE(ultimo.starts_with("ana password_copiada Banco anterior, del ")) << ultimo;
    }
    sin_secretos_en_registro(*ventana->alm, {CLAVE.toStdString()});
}

INSTANTIATE_TEST_SUITE_P(, AnotacionDeContrasena, ::testing::Values(Lugar::editor, Lugar::historial),
                         nombre_de_lugar);

// What only an input that can be written to does.
using EdicionDeContrasena = ConContrasena;

TEST_P(EdicionDeContrasena, PegarYBorrarSiguenFuncionando) {
    con_campo([](QLineEdit* e) {
        QApplication::clipboard()->setText(QStringLiteral("Otra-Clave-55"));
        e->selectAll();
        ASSERT_NO_FATAL_FAILURE(elegir_del_menu(e, QStringLiteral("Pegar")));
        EXPECT_EQ(e->text(), QStringLiteral("Otra-Clave-55"));
        e->setSelection(0, 5);
        ASSERT_NO_FATAL_FAILURE(elegir_del_menu(e, QStringLiteral("Borrar")));
        EXPECT_EQ(e->text(), QStringLiteral("Clave-55"));
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("Otra-Clave-55"));
    });
}

// Where the keyboard deletes to the end of the line or the whole line (Ctrl+K, Ctrl+U on X11), what it
// deletes goes to the clipboard: by the copy rule too.
TEST_P(EdicionDeContrasena, BorrarLaLineaConElTecladoSigueLaReglaDeCopia) {
    const struct {
        const char* nombre;
        QKeySequence::StandardKey tecla;
        int desde;
    } casos[] = {{"hasta_el_final", QKeySequence::DeleteEndOfLine, 4},
                 {"la_linea", QKeySequence::DeleteCompleteLine, 4}};
    bool alguna = false;
    con_campo([&](QLineEdit* e) {
        for (const auto& caso : casos) {
            const QList<QKeySequence> teclas = QKeySequence::keyBindings(caso.tecla);
            if (teclas.isEmpty())
                continue;
            alguna = true;
            SCOPED_TRACE(caso.nombre);
            QApplication::clipboard()->clear();
            e->setText(CLAVE);
            e->setCursorPosition(caso.desde);
            const int antes = pendientes_de(PORTAPAPELES_MS);
            QTest::keySequence(e, teclas.first());
            const bool linea = caso.tecla == QKeySequence::DeleteCompleteLine;
            copiada_con_la_regla(antes, linea ? CLAVE : CLAVE.mid(caso.desde));
            EXPECT_EQ(e->text(), linea ? QString() : CLAVE.left(caso.desde));
        }
    });
    if (!alguna)
        SIN_X11_SE_OMITE("teclas para borrar la línea");
}

INSTANTIATE_TEST_SUITE_P(, EdicionDeContrasena, ::testing::ValuesIn(ESCRIBIBLES), nombre_de_lugar);

// ---- the primary selection ----

struct Eleccion {
    const char* nombre;
    std::function<void(QLineEdit*)> hacer;
};

// Where the input draws its cursor now.
QPoint cursor_en(QLineEdit* e) {
    return e->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
}

// The ways a user selects all or part of an input's text.
const Eleccion ELECCIONES[] = {
    {"ctrl_a",
     [](QLineEdit* e) {
         QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
     }},
    {"mayus_inicio",
     [](QLineEdit* e) {
         e->end(false);
         QTest::keyClick(e, Qt::Key_Home, Qt::ShiftModifier);
     }},
    {"doble_clic",
     [](QLineEdit* e) {
         e->setCursorPosition(static_cast<int>(e->text().size() / 2));
         // A user's double click ends with the button's release, which QTest's leaves out.
         QTest::mouseDClick(e, Qt::LeftButton, {}, cursor_en(e));
         QTest::mouseRelease(e, Qt::LeftButton, {}, cursor_en(e));
     }},
    {"arrastre",
     [](QLineEdit* e) {
         e->setCursorPosition(0);
         const QPoint desde = cursor_en(e);
         e->end(false);
         const QPoint hasta = cursor_en(e) + QPoint(2, 0);
         QTest::mousePress(e, Qt::LeftButton, {}, desde);
         QTest::mouseMove(e, (desde + hasta) / 2);
         QTest::mouseMove(e, hasta);
         QTest::mouseRelease(e, Qt::LeftButton, {}, hasta);
     }},
};

using SeleccionDeContrasena = ConContrasena;

TEST_P(SeleccionDeContrasena, ElegirLaContrasenaNoLaPoneEnLaSeleccion) {
    SIN_SELECCION_SE_SALTA();
    con_campo([](QLineEdit* e) {
        for (const Eleccion& el : ELECCIONES) {
            SCOPED_TRACE(el.nombre);
            e->deselect();
            QGuiApplication::clipboard()->setText(QStringLiteral("antes"), QClipboard::Selection);
            el.hacer(e);
            EXPECT_FALSE(e->selectedText().isEmpty());
            fuera_de_la_seleccion(CLAVE);
        }
    });
}

TEST_P(EdicionDeContrasena, LaContrasenaReemplazadaNoQuedaEnLaSeleccion) {
    SIN_SELECCION_SE_SALTA();
    con_campo([](QLineEdit* e) {
        QTest::keyClick(e, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(e, QStringLiteral("Otra-Clave-55"));
        ASSERT_EQ(e->text(), QStringLiteral("Otra-Clave-55"));
        fuera_de_la_seleccion(CLAVE);
        // Nor the new one, chosen with the mouse to be replaced again.
        ELECCIONES[3].hacer(e);
        QTest::keyClicks(e, QStringLiteral("x"));
        fuera_de_la_seleccion(QStringLiteral("Otra-Clave-55"));
    });
}

INSTANTIATE_TEST_SUITE_P(, SeleccionDeContrasena, ::testing::ValuesIn(TODOS), nombre_de_lugar);

// Inputs that hold no password keep feeding the selection, as everywhere else on the desktop; this also
// shows that the cases above read the real selection.
using SeleccionCorriente = CampoPrueba;

TEST_F(SeleccionCorriente, UnNombreElegidoSiLlegaALaSeleccion) {
    SIN_SELECCION_SE_SALTA();
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    en_dialogo(
        "ent_nombre",
        [](QLineEdit* e) {
            for (const Eleccion& el : ELECCIONES) {
                SCOPED_TRACE(el.nombre);
                e->deselect();
                QGuiApplication::clipboard()->setText(QStringLiteral("antes"), QClipboard::Selection);
                el.hacer(e);
                EXPECT_EQ(seleccion_ajena(), QStringLiteral("Banco"));
            }
        },
        [this] { ventana->dlg_entrada(); }, QStringLiteral("Banco"));
}

} // namespace
} // namespace zunvela::pruebas
