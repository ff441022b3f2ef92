// The settings dialog: the two timings it saves to config.json, the master password it changes, and that
// closing it any other way keeps everything as it was.

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "registro_prueba.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/kit.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Gives null without reporting it when nothing below d has that name and type, so callers check
// the result themselves.
template <class T = QWidget> T* en(QWidget* d, const char* nombre) {
    return d->findChild<T*>(QString::fromUtf8(nombre));
}

// The assertion returns from this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
// keep a missing button from letting the test go on.
void pulsar(QWidget* d, const char* nombre) {
    auto* b = en<QPushButton>(d, nombre);
    ASSERT_NE(b, nullptr) << nombre;
    QTest::mouseClick(b, Qt::LeftButton);
}

// Whether some pixel of the rightmost `ancho` columns has colour `c`: where the arrow buttons sit.
bool color_a_la_derecha(QWidget* w, int ancho, const QColor& c) {
    // Draws the widget as it looks now and reads its last columns: an image 100 wide with ancho 12
    // is read from 88 to 99. The match is exact, so a blended edge pixel does not count. ancho
    // must not exceed the width of the image.
    const QImage img = w->grab().toImage();
    for (int x = img.width() - ancho; x < img.width(); ++x)
        for (int y = 0; y < img.height(); ++y)
            if (img.pixelColor(x, y) == c)
                return true;
    return false;
}

// A test logs in with abrir_como_ana(), then passes ajustes() the steps to run in the open dialog.
// Results are checked in two places that must agree: config_en_disco() for the file and
// ventana->cfg for the values in use.
class DlgAjustes : public VentanaPrueba {
protected:
    void ajustes(Vigia::Pasos pasos) {
        // Placed before the dialog is opened, because the steps run while dlg_ajustes() is still
        // in progress.
        Vigia vigia(std::move(pasos),
                    [](Dialogo* d) { return d->windowTitle() == QStringLiteral("Ajustes"); });
        ventana->dlg_ajustes();
        // If the dialog did not open, its steps and all their checks would be skipped, so that
        // counts as a failure.
        EXPECT_TRUE(vigia.visto());
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    }

    // Sets both spin boxes and presses "Guardar".
    static void guardar(Dialogo* d, int minutos, int segundos) {
        auto* a = en<QSpinBox>(d, "spn_autolock");
        auto* p = en<QSpinBox>(d, "spn_portapapeles");
        ASSERT_TRUE(a && p);
        a->setValue(minutos);
        p->setValue(segundos);
        ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar_ajustes"));
    }

    // Reads the file again on each call, so it shows what was written and not what the window
    // holds in memory.
    Json config_en_disco() const { return leer_json(rutas.F_CONFIG); }
    QString estado() const { return texto_de_etiqueta("lbl_estado"); }
};

TEST_F(DlgAjustes, EmpiezaEnLosValoresDeCfgYMuestraLaVersion) {
    // Two different values, neither at the end of a range, so swapped boxes or a value forced to a
    // limit would show.
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 7, "portapapeles_seg": 33})"));
    ajustes([](Dialogo* d) {
        auto* a = en<QSpinBox>(d, "spn_autolock");
        auto* p = en<QSpinBox>(d, "spn_portapapeles");
        ASSERT_TRUE(a && p);
        EXPECT_EQ(a->value(), 7);
        EXPECT_EQ(p->value(), 33);
        EXPECT_EQ(std::make_pair(a->minimum(), a->maximum()), std::make_pair(1, 60));
        EXPECT_EQ(std::make_pair(p->minimum(), p->maximum()), std::make_pair(5, 120));
        // Six characters of room whatever the range holds.
        EXPECT_EQ(a->width(), p->width());
        // Arrows on their own buttons; an arrow that cannot step any further is dimmed.
        for (QSpinBox* s : {a, p}) {
            EXPECT_TRUE(color_a_la_derecha(s, 12, color(C_CARBON2))) << s->objectName().toStdString();
            EXPECT_TRUE(color_a_la_derecha(s, 12, color(C_BLANCO))) << s->objectName().toStdString();
        }
        // At 60 the upward arrow has no step left, which is when the dimmed colour must appear.
        a->setValue(a->maximum());
        EXPECT_TRUE(color_a_la_derecha(a, 12, color(C_ACERO)));
        auto* version = en<QLabel>(d, "lbl_version");
        ASSERT_NE(version, nullptr);
        // Put together from VERSION and WEB_AUTOR, so changing either constant needs no change
        // here.
        EXPECT_EQ(version->text(), QStringLiteral("ZunVELA v") + qs(VERSION) +
                                       QStringLiteral(" · gratuito y 100% local\nMás herramientas para tu "
                                                      "negocio en ") +
                                       qs(WEB_AUTOR));
        auto* maestra = en<QPushButton>(d, "btn_cambiar_maestra");
        ASSERT_NE(maestra, nullptr);
        EXPECT_EQ(maestra->text(), QStringLiteral("🔑 Cambiar mi contraseña maestra"));
        // Across both columns.
        EXPECT_EQ(maestra->width(), d->cuerpo->contentsRect().width());
    });
}

TEST_F(DlgAjustes, GuardarEscribeAmbosValoresYElNuevoLimiteBloquea) {
    // The file lacks portapapeles_seg and holds "tema", which this dialog does not edit. Saving
    // must add the first and keep the second.
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 7, "tema": "oscuro"})"));
    ajustes([&](Dialogo* d) {
        ASSERT_NO_FATAL_FAILURE(guardar(d, 1, 5));
        // Already hidden when the click returns: a successful save closes the dialog by itself.
        EXPECT_FALSE(d->isVisible());
    });
    const Json cfg = config_en_disco();
    EXPECT_EQ(cfg.at("autolock_min"), 1);
    EXPECT_EQ(cfg.at("portapapeles_seg"), 5);
    EXPECT_EQ(cfg.at("tema"), "oscuro");
    // The window's own settings must change along with the file, or the new limits would wait for
    // the next start.
    EXPECT_EQ(autolock_min(ventana->cfg), 1);
    EXPECT_EQ(portapapeles_seg(ventana->cfg), 5);
    EXPECT_EQ(estado(), QStringLiteral("Ajustes guardados"));
    EXPECT_TRUE(cajas.llamadas.empty());
    // The two spaces enclose an empty name, since changing settings concerns no entry.
    EXPECT_EQ(ultimo_evento(*ventana->alm), "ana ajustes  autolock_min 1, portapapeles_seg 5");

    // The click on "Guardar" was the last activity; the next checks use the new minute.
    avanzar(59s);
    // Lets the window's periodic check run. Moving the clock alone locks nothing.
    ejecutar_pendientes(VIGILANCIA_MS);
    EXPECT_TRUE(ventana->alm->desbloqueado());
    // Makes exactly 60 seconds, and the limit is reached at that point, not after it. With the
    // earlier seven minutes the vault would still be open, so locking here shows that the new
    // value is in use.
    avanzar(1s);
    ejecutar_pendientes(VIGILANCIA_MS);
    EXPECT_FALSE(ventana->alm->desbloqueado());
}

TEST_F(DlgAjustes, UnValorTecleadoFueraDeRangoSeAjusta) {
    // Covers both ways a text can be in the box when "Guardar" is pressed. Numbers go to the
    // nearest limit: 0 becomes 1, 999 becomes 60 and -4 becomes 5, while 45 is within 5 to 120 and
    // stays.
    const struct {
        const char* contador;
        QString texto;
        bool tecleado; // typed while focused, or left uncommitted in the input
        int esperado;
    } casos[] = {
        {"spn_autolock", QStringLiteral("0"), true, 1},
        {"spn_portapapeles", QStringLiteral("3"), true, 5},
        {"spn_autolock", QStringLiteral("0"), false, 1},
        {"spn_autolock", QStringLiteral("999"), false, 60},
        {"spn_portapapeles", QStringLiteral("500"), false, 120},
        {"spn_portapapeles", QStringLiteral("-4"), false, 5},
        {"spn_portapapeles", QStringLiteral("45"), false, 45},
        // Not a number: the value shown before stands.
        {"spn_autolock", QString(), false, 7},
        {"spn_autolock", QStringLiteral("diez"), false, 7},
    };
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(R"({"autolock_min": 7, "portapapeles_seg": 33})"));
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.contador) + " «" + c.texto.toStdString() + "»");
        ajustes([&](Dialogo* d) {
            auto* s = en<QSpinBox>(d, c.contador);
            ASSERT_NE(s, nullptr);
            QLineEdit* texto = s->findChild<QLineEdit*>();
            ASSERT_NE(texto, nullptr);
            if (c.tecleado) {
                s->setFocus();
                // Without the selection the keys would be added to the 7 already there instead of
                // replacing it.
                texto->selectAll();
                QTest::keyClicks(texto, c.texto);
            } else {
                // Changes the inner field directly, which gets past the checks made on keystrokes
                // and leaves a text the spin box has not yet taken as its value.
                texto->setText(c.texto);
            }
            // Makes sure the case tests what it says: had a character been refused, another text
            // would be saved.
            ASSERT_EQ(texto->text(), c.texto);
            ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar_ajustes"));
            EXPECT_FALSE(d->isVisible());
        });
        const Json cfg = config_en_disco();
        const bool autolock = std::string(c.contador) == "spn_autolock";
        EXPECT_EQ(cfg.at(autolock ? "autolock_min" : "portapapeles_seg"), c.esperado);
        // The box that was not touched must keep its value, so for spn_autolock the clipboard time
        // is still 33, and otherwise the minutes are still 7.
        EXPECT_EQ(cfg.at(autolock ? "portapapeles_seg" : "autolock_min"), autolock ? 33 : 7);
        // The next case starts from the file as it was.
        ventana->cfg["autolock_min"] = 7;
        // The window keeps its settings from one case to the next, so both values are put back in
        // memory as well as in the file.
        ventana->cfg["portapapeles_seg"] = 33;
        escribir_config(R"({"autolock_min": 7, "portapapeles_seg": 33})");
    }
}

TEST_F(DlgAjustes, CerrarSinGuardarNoCambiaNada) {
    const std::string config = R"({"autolock_min": 7, "portapapeles_seg": 33})";
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(config));
    // A copy taken before the dialog opens, to compare with after each way of closing it.
    const Preferencias antes = ventana->cfg;
    const auto eventos = lineas_de_actividad(*ventana->alm);
    const struct {
        const char* como;
        // A plain function pointer is enough because none of the lambdas captures anything.
        void (*cerrar)(Dialogo*);
    } modos[] = {
        {"reject",
         [](Dialogo* d) {
             d->reject();
         }},
        {"Escape",
         [](Dialogo* d) {
             QTest::keyClick(d, Qt::Key_Escape);
         }},
        {"botón de cerrar",
         [](Dialogo* d) {
             d->close();
         }},
    };
    for (const auto& m : modos) {
        SCOPED_TRACE(m.como);
        bool cerrado = false;
        ajustes([&](Dialogo* d) {
            // Both values are changed first, so that each way of closing has something to discard.
            en<QSpinBox>(d, "spn_autolock")->setValue(1);
            en<QSpinBox>(d, "spn_portapapeles")->setValue(5);
            m.cerrar(d);
            cerrado = !d->isVisible();
        });
        EXPECT_TRUE(cerrado);
        EXPECT_EQ(ventana->cfg, antes);
        // Compared as text and not as parsed JSON, so even a rewrite that kept the values but
        // changed the spacing would be noticed.
        EXPECT_EQ(leer_bytes(rutas.F_CONFIG), config);
    }
    EXPECT_EQ(estado(), QString());
    EXPECT_TRUE(cajas.llamadas.empty());
    // Closing without saving must not leave an event either.
    EXPECT_EQ(lineas_de_actividad(*ventana->alm), eventos);
}

TEST_F(DlgAjustes, UnFalloAlGuardarDejaElDialogoYCfgComoEstaban) {
    const std::string config = R"({"autolock_min": 7, "portapapeles_seg": 33})";
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana(config));
    const Preferencias antes = ventana->cfg;
    // A folder where the temporary file should go: the write fails even for root.
    const fs::path bloqueo = rutas.F_CONFIG.string() + ".tmp";
    fs::create_directory(bloqueo);
    ajustes([&](Dialogo* d) {
        ASSERT_NO_FATAL_FAILURE(guardar(d, 1, 5));
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::error);
        EXPECT_EQ(cajas.llamadas[0].padre, d);
        EXPECT_TRUE(d->isVisible());
        // The failed values must not reach memory, or the window would work with limits the file
        // does not have.
        EXPECT_EQ(ventana->cfg, antes);
        EXPECT_EQ(leer_bytes(rutas.F_CONFIG), config);
        EXPECT_EQ(estado(), QString());

        // Once the disk takes it, the same press saves what is still shown.
        fs::remove(bloqueo);
        // The boxes are not filled in again: the 1 and the 5 saved now are those left from the
        // failed press.
        ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_guardar_ajustes"));
        EXPECT_FALSE(d->isVisible());
    });
    EXPECT_EQ(config_en_disco().at("autolock_min"), 1);
    EXPECT_EQ(autolock_min(ventana->cfg), 1);
    EXPECT_EQ(estado(), QStringLiteral("Ajustes guardados"));
}

TEST_F(DlgAjustes, CambiarLaMaestraValeEnElSiguienteDesbloqueo) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->alm->nueva_entrada(entrada("Banco", "Clave-del-Banco-1"));
    ventana->alm->nueva_entrada(entrada("Correo", "Clave-del-Correo-2"));
    // A copy of the entries under the old password, to show later that the new one opens the same
    // content.
    const Json entradas_antes = ventana->alm->boveda().at("entradas");
    const QString nueva = QStringLiteral("Ana-estrena-maestra-7");

    ajustes([&](Dialogo* d) {
        QString titulo;
        // The prompt opens over the settings dialog, so it is recognised as whichever dialog is
        // not d. This is set up before the button is pressed, because the prompt runs within that
        // click.
        Vigia prompt(
            [&](Dialogo* p) {
                // Kept for checking once the prompt is gone.
                titulo = p->windowTitle();
                en<QLineEdit>(p, "ent_pwd1")->setText(nueva);
                en<QLineEdit>(p, "ent_pwd2")->setText(nueva);
                ASSERT_NO_FATAL_FAILURE(pulsar(p, "btn_aceptar"));
            },
            [d = QPointer<Dialogo>(d)](Dialogo* p) { return p != d; });
        ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_cambiar_maestra"));
        EXPECT_TRUE(prompt.visto());
        EXPECT_EQ(titulo, QStringLiteral("Tu nueva contraseña maestra"));
        ASSERT_EQ(cajas.llamadas.size(), 1u);
        EXPECT_EQ(cajas.llamadas[0].tipo, mensajes::Tipo::informacion);
        EXPECT_EQ(cajas.llamadas[0].texto, QStringLiteral("Contraseña maestra actualizada."));
        EXPECT_EQ(cajas.llamadas[0].padre, d);
        // Changing the password is separate from saving the settings, so the dialog stays open.
        EXPECT_TRUE(d->isVisible());
    });
    EXPECT_TRUE(ventana->alm->desbloqueado());

    ventana->bloquear();
    // The old password goes first: it must be refused, and the failed attempt must not keep the
    // new one from working.
    entrar(QStringLiteral("ana"), QString::fromStdString(PWD_ANA));
    EXPECT_FALSE(ventana->alm->desbloqueado());
    entrar(QStringLiteral("ana"), nueva);
    ASSERT_TRUE(ventana->alm->desbloqueado());
    // Being able to log in is not enough, as the entries must also read the same as before the
    // change.
    EXPECT_EQ(ventana->alm->boveda().at("entradas"), entradas_antes);
}

TEST_F(DlgAjustes, CerrarElPromptDeLaMaestraNoLaCambia) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    // The users file is compared byte for byte, so a change to ana's credentials would show even
    // with no message on screen.
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    ajustes([&](Dialogo* d) {
        Vigia prompt([](Dialogo* p) { p->reject(); },
                     [d = QPointer<Dialogo>(d)](Dialogo* p) { return p != d; });
        ASSERT_NO_FATAL_FAILURE(pulsar(d, "btn_cambiar_maestra"));
        EXPECT_TRUE(prompt.visto());
        EXPECT_TRUE(d->isVisible());
    });
    EXPECT_TRUE(cajas.llamadas.empty());
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);
}

} // namespace
} // namespace zunvela::pruebas
