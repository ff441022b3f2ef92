// The password generator dialog: a fresh password on every change, and copying what the field holds.

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/fortaleza.hpp"
#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"
#include "ui/dialogs/dlg_generador.hpp"
#include "ui/portapapeles.hpp"

namespace zunvela::pruebas {
namespace {

// Opens the generator from the main window, works its real widgets and judges each password by
// what it contains. A test logs in as ana and gives its steps to generador(), which finds the
// controls by object name, runs the steps while the dialog is open and then confirms that they
// ran. comprobar() is the shared check: it compares the field with the ticked boxes, the expected
// length and the strength bar. The alphabets below are its reference, and no character appears in
// two of them.
const QString MINUSCULAS = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
const QString MAYUSCULAS = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
const QString DIGITOS = QStringLiteral("0123456789");
// Must hold each symbol the generator can draw. One missing here would count in no group, and the
// sum in comprobar() would fall short of the length.
const QString SIMBOLOS = QStringLiteral("!#$%&*+-?@_");

// Borrowed pointers into the dialog, valid only while it exists. A widget that findChild() does
// not find is left null.
struct Controles {
    QLineEdit* resultado;
    Medidor* medidor;
    QSlider* longitud;
    QCheckBox* mayus;
    QCheckBox* numeros;
    QCheckBox* simbolos;
    QPushButton* otra;
    QPushButton* copiar;
};

// The initialisers follow the member order of Controles. Swapping two of the check boxes would
// still compile and would make the tests tick the wrong group.
Controles controles(Dialogo* d) {
    return {d->findChild<QLineEdit*>(QStringLiteral("ent_resultado")),
            d->findChild<Medidor*>(QStringLiteral("medidor")),
            d->findChild<QSlider*>(QStringLiteral("sld_longitud")),
            d->findChild<QCheckBox*>(QStringLiteral("chk_mayus")),
            d->findChild<QCheckBox*>(QStringLiteral("chk_numeros")),
            d->findChild<QCheckBox*>(QStringLiteral("chk_simbolos")),
            d->findChild<QPushButton*>(QStringLiteral("btn_otra")),
            d->findChild<QPushButton*>(QStringLiteral("btn_copiar"))};
}

// Run once before the steps, so that they can use the pointers without checking each one.
bool completos(const Controles& c) {
    return c.resultado && c.medidor && c.longitud && c.mayus && c.numeros && c.simbolos && c.otra && c.copiar;
}

int cuantos_de(const QString& pwd, const QString& grupo) {
    int n = 0;
    for (const QChar ch : pwd)
        n += grupo.contains(ch) ? 1 : 0;
    return n;
}

// The field holds `longitud` characters of the ticked groups only, one at least of each, and the bar scores
// it.
void comprobar(const Controles& c, int longitud) {
    const QString pwd = c.resultado->text();
    SCOPED_TRACE(pwd.toStdString());
    EXPECT_EQ(pwd.size(), longitud);
    const struct {
        const QString& grupo;
        bool marcado;
    } grupos[] = {{MINUSCULAS, true},
                  {MAYUSCULAS, c.mayus->isChecked()},
                  {DIGITOS, c.numeros->isChecked()},
                  {SIMBOLOS, c.simbolos->isChecked()}};
    // The sum catches characters outside the four groups. With only digits ticked and length 8,
    // counts of 5, 0, 3 and 0 add up to 8; one stray bracket would leave 7.
    int total = 0;
    for (const auto& g : grupos) {
        const int n = cuantos_de(pwd, g.grupo);
        if (g.marcado)
            EXPECT_GE(n, 1) << g.grupo.toStdString();
        else
            EXPECT_EQ(n, 0) << g.grupo.toStdString();
        total += n;
    }
    EXPECT_EQ(total, pwd.size());
    // The expected score is worked out from the same text, so no fixed number depends on a random
    // password.
    EXPECT_EQ(c.medidor->puntos(), fortaleza(pwd.toStdString()).puntos);
}

class DlgGenerador : public VentanaPrueba {
protected:
    // The watcher has to exist before the dialog is opened. A failed ASSERT in the lambda leaves
    // just the lambda, so the steps are skipped and the failure is still recorded.
    void generador(std::function<void(Dialogo*, const Controles&)> pasos) {
        Vigia vigia([&pasos](Dialogo* d) {
            const Controles c = controles(d);
            ASSERT_TRUE(completos(c));
            pasos(d, c);
        });
        ventana->dlg_generador();
        // The checks live inside the steps; without this line a dialog that never opened would
        // pass.
        EXPECT_TRUE(vigia.visto());
    }
};

TEST_F(DlgGenerador, AbreConUnaContrasenaDeDieciseisConTodo) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    generador([](Dialogo* d, const Controles& c) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Generador de contraseñas"));
        EXPECT_EQ(c.longitud->minimum(), 8);
        EXPECT_EQ(c.longitud->maximum(), 40);
        EXPECT_EQ(c.longitud->value(), 16);
        EXPECT_EQ(c.longitud->orientation(), Qt::Horizontal);
        EXPECT_TRUE(c.mayus->isChecked() && c.numeros->isChecked() && c.simbolos->isChecked());
        EXPECT_EQ(c.mayus->text(), QStringLiteral("Mayúsculas (A-Z)"));
        EXPECT_EQ(c.numeros->text(), QStringLiteral("Números (0-9)"));
        EXPECT_EQ(c.simbolos->text(), QStringLiteral("Símbolos (!#$%…)"));
        comprobar(c, 16);
        EXPECT_EQ(c.medidor->etiqueta_nivel()->text(), QStringLiteral("Fuerte"));
    });
}

// One combination of settings. The flags say which boxes stay ticked, and longitud must lie within
// the slider's 8 to 40, because setValue() clamps anything beyond.
struct CasoOpciones {
    // Also becomes the test's name, so it must be unique and made of letters, digits and
    // underscores.
    const char* nombre;
    int longitud;
    bool mayus, numeros, simbolos;
};

void PrintTo(const CasoOpciones& c, std::ostream* os) {
    *os << c.nombre << " (" << c.longitud << ")";
}

class DlgGeneradorOpciones : public DlgGenerador, public ::testing::WithParamInterface<CasoOpciones> {};

TEST_P(DlgGeneradorOpciones, CadaCambioGeneraOtraConLoMarcado) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    const CasoOpciones& caso = GetParam();
    generador([&caso](Dialogo*, const Controles& c) {
        // Every change draws anew at once: a click on a box, a move of the slider, "🎲 Otra".
        const auto cambia = [&c](auto&& hacer) {
            const QString antes = c.resultado->text();
            hacer();
            EXPECT_NE(c.resultado->text(), antes);
        };
        for (auto [casilla, marcar] : {std::pair{c.mayus, caso.mayus}, std::pair{c.numeros, caso.numeros},
                                       std::pair{c.simbolos, caso.simbolos}})
            if (!marcar)
                cambia([casilla = casilla] { casilla->click(); });
        if (caso.longitud != c.longitud->value())
            cambia([&] { c.longitud->setValue(caso.longitud); });
        comprobar(c, caso.longitud);
        // Chance alone might leave out a group now and then; a few draws make a miss show.
        for (int i = 0; i < 20; ++i) {
            cambia([&c] { QTest::mouseClick(c.otra, Qt::LeftButton); });
            comprobar(c, caso.longitud);
        }
    });
}

INSTANTIATE_TEST_SUITE_P(, DlgGeneradorOpciones,
                         ::testing::Values(CasoOpciones{"nada_marcado", 16, false, false, false},
                                           CasoOpciones{"nada_marcado_larga", 40, false, false, false},
                                           CasoOpciones{"ocho_con_todo", 8, true, true, true},
                                           CasoOpciones{"ocho_sin_simbolos", 8, true, true, false},
                                           CasoOpciones{"ocho_solo_numeros", 8, false, true, false},
                                           CasoOpciones{"doce_sin_mayusculas", 12, false, true, true}),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(DlgGenerador, CopiaLoEscritoAManoSinMoverLaBarra) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    generador([](Dialogo* d, const Controles& c) {
        const int puntos = c.medidor->puntos();
        const QString nivel = c.medidor->etiqueta_nivel()->text();
        // Typing replaces the selection, so the field ends up holding just "abc" and not the
        // generated password with "abc" added.
        c.resultado->selectAll();
        QTest::keyClicks(c.resultado, QStringLiteral("abc"));
        ASSERT_EQ(c.resultado->text(), QStringLiteral("abc"));
        // The bar still rates the generated password; typing by hand does not score the field
        // again.
        EXPECT_EQ(c.medidor->puntos(), puntos);
        EXPECT_EQ(c.medidor->etiqueta_nivel()->text(), nivel);

        QTest::mouseClick(c.copiar, Qt::LeftButton);
        EXPECT_TRUE(d->isVisible());
        // The clipboard gets the edited text, which shows that the button reads the field and not
        // a remembered password.
        EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("abc"));
        EXPECT_EQ(c.resultado->text(), QStringLiteral("abc"));
    });
    EXPECT_EQ(texto_de_etiqueta("lbl_estado"),
              QStringLiteral("Contraseña generada copiada · el portapapeles se borrará en 20 s"));
}

// Built alone, without a window: it copies through the copy rule it is handed and nothing else.
TEST(GeneradorSolo, CopiaConLaReglaQueRecibe) {
    std::vector<QString> estados;
    std::vector<int> demoras;
    Portapapeles copia([&](int ms, std::function<void()>) { demoras.push_back(ms); }, [] { return 7; },
                       [&](const QString& texto) { estados.push_back(texto); });
    zunvela::DlgGenerador d(nullptr, copia);
    const Controles c = controles(&d);
    c.copiar->click();
    EXPECT_EQ(QApplication::clipboard()->text(), c.resultado->text());
    EXPECT_EQ(estados, std::vector<QString>{QStringLiteral(
                           "Contraseña generada copiada · el portapapeles se borrará en 7 s")});
    EXPECT_EQ(demoras, std::vector<int>{7000});
}

} // namespace
} // namespace zunvela::pruebas
