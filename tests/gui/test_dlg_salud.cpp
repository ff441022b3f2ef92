// The password health dialog: the audit's warnings as coloured rows, and the way from a row to its editor.

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/modal_prueba.hpp"
#include "tests/gui/ventana_prueba.hpp"

namespace zunvela::pruebas {
namespace {

using namespace std::chrono_literals;

// Checks that the health dialog shows one row per warning and that a row's button leads to the
// editor of its own entry. preparar_boveda() builds a vault with known faults, salud() opens the
// dialog and runs the steps in it, and filas() turns the row widgets into Fila values that can be
// compared with a table. The editing test chains three watchers: one for the health dialog, one
// for the editor and one for anything that opens afterwards.
struct Fila {
    QString nombre;
    QString motivo;
    QColor color;
    QPushButton* editar;
};

// The rows top to bottom, as the user reads them.
std::vector<Fila> filas(Dialogo* d) {
    std::vector<Fila> r;
    // Rows are named aviso_0, aviso_1 and so on, and the first missing number ends the list. A gap
    // in the numbering would hide the rows after it.
    for (int i = 0;; ++i) {
        auto* fila = d->findChild<QWidget*>(QStringLiteral("aviso_%1").arg(i));
        if (!fila)
            return r;
        auto* nombre = fila->findChild<QLabel*>(QStringLiteral("lbl_nombre"));
        auto* motivo = fila->findChild<QLabel*>(QStringLiteral("lbl_motivo"));
        auto* signo = fila->findChild<QLabel*>(QStringLiteral("lbl_signo"));
        // A row without one of its labels also ends the list, so the caller sees too few rows.
        if (!nombre || !motivo || !signo)
            return r;
        EXPECT_EQ(signo->text(), QStringLiteral("⚠"));
        // The sign always takes the reason's colour.
        EXPECT_EQ(signo->palette().color(QPalette::WindowText),
                  motivo->palette().color(QPalette::WindowText));
        // The button may be null here; callers test it before use.
        r.push_back({nombre->text(), motivo->text(), motivo->palette().color(QPalette::WindowText),
                     fila->findChild<QPushButton*>(QStringLiteral("btn_editar"))});
    }
}

class DlgSalud : public VentanaPrueba {
protected:
    // "Antigua" is weak and over a year old; "Banco" and "Correo" share a strong password; "Limpia" is fine.
    void preparar_boveda() {
        // A fatal failure leaves just this function, so the tests wrap their call to it in the
        // same macro.
        ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
        Almacen& alm = *ventana->alm;
        alm.nueva_entrada(entrada("Antigua", "abc"));
        // 400 days, more than the one-year limit. Only the entry stored before this line ages; the
        // three that follow are new at the time of the audit.
        avanzar(std::chrono::hours(24 * 400));
        alm.nueva_entrada(entrada("Banco", "Compartida-Fuerte-2024"));
        alm.nueva_entrada(entrada("Limpia", "Unica-y-Fuerte-99"));
        alm.nueva_entrada(entrada("Correo", "Compartida-Fuerte-2024"));
    }

    void salud(Vigia::Pasos pasos) {
        Vigia vigia(std::move(pasos));
        ventana->dlg_salud();
        // Reports a dialog that never opened, which would otherwise skip the checks in the steps
        // without a trace.
        EXPECT_TRUE(vigia.visto());
    }
};

TEST_F(DlgSalud, SinAvisosTodoEnOrden) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->alm->nueva_entrada(entrada("Banco", "Fuerte-del-Banco-1"));
    ventana->alm->nueva_entrada(entrada("Correo", "Fuerte-del-Correo-2"));
    salud([](Dialogo* d) {
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Salud de tus contraseñas"));
        auto* ok = d->findChild<QLabel*>(QStringLiteral("lbl_todo_bien"));
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(ok->text(), QStringLiteral("✅  ¡Todo en orden!"));
        EXPECT_EQ(ok->palette().color(QPalette::WindowText), color(C_OK));
        bool explicado = false;
        // The label is looked for by its text among all those in the body, so the test does not
        // depend on its object name or place.
        for (auto* l : d->cuerpo->findChildren<QLabel*>())
            explicado |= l->text() == QStringLiteral("Ninguna contraseña débil, repetida ni antigua.");
        EXPECT_TRUE(explicado);
        EXPECT_EQ(d->findChild<QScrollArea*>(), nullptr);
        EXPECT_TRUE(filas(d).empty());
    });
}

TEST_F(DlgSalud, UnSoloAvisoEnSingular) {
    ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
    ventana->alm->nueva_entrada(entrada("Floja", "abc"));
    salud([](Dialogo* d) {
        auto* resumen = d->findChild<QLabel*>(QStringLiteral("lbl_resumen"));
        ASSERT_NE(resumen, nullptr);
        EXPECT_EQ(resumen->text(),
                  QStringLiteral("1 aviso encontrado. Edita las entradas y usa el 🎲 para regenerar."));
    });
}

TEST_F(DlgSalud, UnaFilaPorAvisoEnRojoOAmbar) {
    ASSERT_NO_FATAL_FAILURE(preparar_boveda());
    salud([](Dialogo* d) {
        auto* resumen = d->findChild<QLabel*>(QStringLiteral("lbl_resumen"));
        ASSERT_NE(resumen, nullptr);
        // Two warnings for "Antigua", one each for "Banco" and "Correo", none for "Limpia": 2 + 1
        // + 1 = 4. A shared password gives a warning for each entry that uses it.
        EXPECT_EQ(resumen->text(),
                  QStringLiteral("4 avisos encontrados. Edita las entradas y usa el 🎲 para regenerar."));
        auto* area = d->findChild<QScrollArea*>();
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->height(), 300);
        EXPECT_EQ(area->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

        const std::vector<Fila> f = filas(d);
        const struct {
            const char* nombre;
            const char* motivo;
            std::string_view color;
        } esperadas[] = {
            {"Antigua", "Contraseña débil", C_ROJO},
            {"Antigua", "Sin cambiar hace más de 1 año", C_WARN},
            {"Banco", "Repetida en 2 cuentas", C_ROJO},
            {"Correo", "Repetida en 2 cuentas", C_ROJO},
        };
        // Stops on a different count, because the loop reads both lists with the same index.
        ASSERT_EQ(f.size(), std::size(esperadas));
        for (std::size_t i = 0; i < f.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(f[i].nombre, QString::fromUtf8(esperadas[i].nombre));
            EXPECT_EQ(f[i].motivo, QString::fromUtf8(esperadas[i].motivo));
            EXPECT_EQ(f[i].color, color(esperadas[i].color));
            // Each row, the two of "Antigua" included, has a button of its own.
            ASSERT_NE(f[i].editar, nullptr);
            EXPECT_EQ(f[i].editar->text(), QStringLiteral("Editar"));
            for (std::size_t j = 0; j < i; ++j)
                EXPECT_NE(f[i].editar, f[j].editar);
        }
    });
}

TEST_F(DlgSalud, EditarCierraLaSaludYAbreElEditorDeEsaEntrada) {
    ASSERT_NO_FATAL_FAILURE(preparar_boveda());
    // Turns null if the dialog is destroyed, so it can still be asked about once the editor is
    // open.
    QPointer<Dialogo> dlg_salud;
    bool salud_cerrada = false;
    QString titulo_editor;
    bool editor_con_nombre = false;
    // Starts with the failing value, so the check at the end cannot pass unless the editor's steps
    // really ran.
    bool salud_visible_con_editor = true;

    // Watches only from the click on, so the health dialog itself is never taken for the editor.
    std::optional<Vigia> editor;
    std::optional<Vigia> despues;
    bool reabierto = false;
    salud([&](Dialogo* d) {
        dlg_salud = d;
        const std::vector<Fila> f = filas(d);
        ASSERT_EQ(f.size(), 4u);
        // The last row: the editor must get that row's entry, not the first one listed.
        editor.emplace([&](Dialogo* e) {
            titulo_editor = e->windowTitle();
            for (auto* campo : e->findChildren<QLineEdit*>())
                editor_con_nombre |= campo->text() == QStringLiteral("Correo");
            // A dialog already destroyed counts as not visible.
            salud_visible_con_editor = dlg_salud && dlg_salud->isVisible();
            // Whatever opens once the editor is closed is a fault, and is closed too.
            despues.emplace([&](Dialogo*) { reabierto = true; },
                            [e = QPointer<Dialogo>(e)](Dialogo* otro) { return otro != e; });
        });
        QTest::mouseClick(f[3].editar, Qt::LeftButton);
        salud_cerrada = !d->isVisible();
    });
    // Reading an empty optional is undefined, and editor stays empty if the steps stopped early.
    ASSERT_TRUE(editor);
    EXPECT_TRUE(salud_cerrada);
    EXPECT_TRUE(editor->visto());
    EXPECT_EQ(titulo_editor, QStringLiteral("Editar entrada"));
    EXPECT_TRUE(editor_con_nombre);
    EXPECT_FALSE(salud_visible_con_editor);
    EXPECT_FALSE(reabierto);
    // No modal dialog may remain open, as it would go on blocking the main window.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

} // namespace
} // namespace zunvela::pruebas
