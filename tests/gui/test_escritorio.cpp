// The desk at the sizes people use it: the sidebar at the default and the minimum size, the list's columns
// in a large window and its scroll bar.

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTest>
#include <QTreeView>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/gui/ventana_prueba.hpp"
#include "ui/barra_lateral.hpp"
#include "ui/kit.hpp"
#include "ui/modelo_entradas.hpp"
#include "ui/tema.hpp"

namespace zunvela::pruebas {
namespace {

class Escritorio : public VentanaPrueba {
protected:
    // ana, administrator, on the main screen of a window of `tam`.
    void abrir_a(QSize tam) {
        ASSERT_NO_FATAL_FAILURE(abrir_como_ana());
        ventana->resize(tam);
        QTest::qWait(20);
        QApplication::processEvents();
        ASSERT_EQ(ventana->size(), tam);
    }
    QWidget* lateral() const { return hijo("barra_lateral"); }
    QScrollArea* categorias() const { return hijo<QScrollArea>("lista_categorias"); }
    // The part of `w` that can be seen inside the sidebar, in the sidebar's coordinates.
    QRect a_la_vista(QWidget* w) const {
        QRect r(w->mapTo(lateral(), QPoint(0, 0)), w->size());
        if (categorias()->widget()->isAncestorOf(w)) {
            QWidget* vp = categorias()->viewport();
            r &= QRect(vp->mapTo(lateral(), QPoint(0, 0)), vp->size());
        }
        return r & lateral()->rect();
    }
    std::vector<ItemLateral*> items() const {
        std::vector<ItemLateral*> r;
        for (QLabel* l : lateral()->findChildren<QLabel*>())
            if (auto* item = dynamic_cast<ItemLateral*>(l))
                r.push_back(item);
        return r;
    }
};

TEST_F(Escritorio, LaBarraDeUnAdministradorCabeEnteraAlTamanoInicial) {
    ASSERT_NO_FATAL_FAILURE(abrir_a({1080, 680}));
    EXPECT_EQ(categorias()->verticalScrollBar()->maximum(), 0) << "the categories scroll";
    const std::vector<ItemLateral*> todos = items();
    ASSERT_EQ(todos.size(), 2u + 7u + 9u);
    for (ItemLateral* item : todos) {
        SCOPED_TRACE(item->objectName().toStdString());
        EXPECT_TRUE(item->isVisible());
        EXPECT_EQ(a_la_vista(item).size(), item->size()) << "cut";
        EXPECT_GE(item->height(), item->sizeHint().height());
    }
    // Tab through all of them: nothing moves.
    const QRect bancos = a_la_vista(hijo("item_cat_Bancos"));
    hijo("item_todas")->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 0; i < todos.size(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(a_la_vista(hijo("item_cat_Bancos")), bancos);
    EXPECT_EQ(categorias()->verticalScrollBar()->value(), 0);
}

TEST_F(Escritorio, AlTamanoMinimoLasCategoriasSeDesplazanConElFocoYNadaSeCorta) {
    ASSERT_NO_FATAL_FAILURE(abrir_a({920, 560}));
    EXPECT_EQ(ventana->minimumSize(), QSize(920, 560));
    for (ItemLateral* item : items()) {
        if (categorias()->widget()->isAncestorOf(item))
            continue;
        SCOPED_TRACE(item->objectName().toStdString());
        EXPECT_EQ(a_la_vista(item).size(), item->size()) << "cut";
    }
    const QRect area(categorias()->mapTo(lateral(), QPoint(0, 0)), categorias()->size());
    EXPECT_GE(area.height(), 2 * ModeloEntradas::ALTO_FILA) << "too few categories at once";
    // Down the categories and back up: the focused one is always wholly in sight.
    std::vector<std::string> nombres;
    for (const Json& c : ventana->alm->boveda()["categorias"])
        nombres.push_back("item_cat_" + texto_de(c, "nombre"));
    hijo(nombres.front().c_str())->setFocus(Qt::TabFocusReason);
    for (std::size_t i = 0; i + 1 < nombres.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QWidget* f = hijo(nombres[i + 1].c_str());
        ASSERT_EQ(QApplication::focusWidget(), f);
        EXPECT_EQ(a_la_vista(f).size(), f->size()) << nombres[i + 1];
    }
    for (std::size_t i = nombres.size() - 1; i > 0; --i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QWidget* f = hijo(nombres[i - 1].c_str());
        ASSERT_EQ(QApplication::focusWidget(), f);
        EXPECT_EQ(a_la_vista(f).size(), f->size()) << nombres[i - 1];
    }
    // Back at the first one, the list is back at its top.
    EXPECT_EQ(categorias()->verticalScrollBar()->value(), 0);
}

TEST_F(Escritorio, EnUnaVentanaGrandeLosNombresSeLlevanElSitio) {
    ASSERT_NO_FATAL_FAILURE(abrir_a({1600, 1000}));
    auto* tabla = hijo<QTreeView>("tabla");
    ASSERT_NE(tabla, nullptr);
    QHeaderView* cab = tabla->header();
    const int nombre = cab->sectionSize(0);
    const int usuario = cab->sectionSize(1);
    const int categoria = cab->sectionSize(2);
    const int fecha = cab->sectionSize(3);
    EXPECT_EQ(nombre + usuario + categoria + fecha, tabla->viewport()->width());
    // The date column holds a date and no more; the names take most of the rest.
    EXPECT_LE(fecha, 110);
    EXPECT_GT(nombre, usuario);
    EXPECT_GT(usuario, categoria);
    EXPECT_GE(nombre, 250 + (tabla->viewport()->width() - 700) * 4 / 10);
}

// Relative luminance and contrast ratio as the web's accessibility guidelines define them.
double luminancia(const QColor& c) {
    const auto canal = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * canal(c.redF()) + 0.7152 * canal(c.greenF()) + 0.0722 * canal(c.blueF());
}
double contraste(const QColor& a, const QColor& b) {
    const double la = luminancia(a);
    const double lb = luminancia(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TEST_F(Escritorio, LaBarraDeLaListaSeVeYSuAsaNoEsMinusculaConCienMilEntradas) {
    ASSERT_NO_FATAL_FAILURE(abrir_a({1080, 680}));
    auto* tabla = hijo<QTreeView>("tabla");
    QScrollBar* barra = tabla->verticalScrollBar();
    // The list is empty: the bar in its place all the same, and what 100 000 rows of
    // ModeloEntradas::ALTO_FILA would ask of it.
    tabla->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QTest::qWait(20);
    ASSERT_TRUE(barra->isVisible());
    barra->setRange(0, 100000 * ModeloEntradas::ALTO_FILA - tabla->viewport()->height());
    barra->setPageStep(tabla->viewport()->height());
    barra->setValue(barra->maximum() / 2);
    QStyleOptionSlider op;
    op.initFrom(barra);
    op.orientation = Qt::Vertical;
    op.subControls = QStyle::SC_All;
    op.minimum = barra->minimum();
    op.maximum = barra->maximum();
    op.sliderPosition = barra->value();
    op.sliderValue = barra->value();
    op.singleStep = barra->singleStep();
    op.pageStep = barra->pageStep();
    const QRect asa =
        barra->style()->subControlRect(QStyle::CC_ScrollBar, &op, QStyle::SC_ScrollBarSlider, barra);
    EXPECT_GE(asa.width(), 14);
    EXPECT_GE(asa.height(), 48);
    // Drawn: the handle stands out of its track, and the track out of the list beside it.
    const QImage img = barra->grab().toImage();
    const QColor de_asa = img.pixelColor(asa.center());
    const QColor de_pista = img.pixelColor(asa.center().x(), asa.bottom() + 10);
    EXPECT_GE(contraste(de_asa, de_pista), 3.0)
        << de_asa.name().toStdString() << " " << de_pista.name().toStdString();
    EXPECT_GE(contraste(de_asa, color(C_PANEL)), 3.0);
}

// Under the theme's style sheet the round and square marks keep a size a pointer and an eye can find.
TEST(Tema, LasCasillasYLosBotonesDeOpcionTienenUnTamanoUsable) {
    QWidget padre;
    auto* radio = new QRadioButton(QStringLiteral("CSV"), &padre);
    auto* casilla = new QCheckBox(QStringLiteral("Entiendo"), &padre);
    for (QAbstractButton* b :
         {static_cast<QAbstractButton*>(radio), static_cast<QAbstractButton*>(casilla)}) {
        b->setFont(fuente(F_N));
        b->ensurePolished();
        QStyleOptionButton op;
        op.initFrom(b);
        const bool es_radio = b == radio;
        const QRect marca = b->style()->subElementRect(
            es_radio ? QStyle::SE_RadioButtonIndicator : QStyle::SE_CheckBoxIndicator, &op, b);
        SCOPED_TRACE(es_radio ? "radio" : "casilla");
        EXPECT_GE(marca.width(), 16);
        EXPECT_GE(marca.height(), 16);
        EXPECT_GE(b->sizeHint().height(), marca.height());
    }
}

} // namespace
} // namespace zunvela::pruebas
