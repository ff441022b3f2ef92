// The sidebar rows keep their sizes across rows; each must still measure as a plain label set up like it.

#include "ui/barra_lateral.hpp"

#include <QApplication>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace zunvela {
namespace {

void como_su_etiqueta(const ItemLateral& item) {
    QLabel referencia(item.text());
    referencia.setFont(item.font());
    referencia.setStyleSheet(item.styleSheet());
    referencia.setAlignment(item.alignment());
    EXPECT_EQ(item.sizeHint(), referencia.sizeHint()) << item.text().toStdString();
    EXPECT_EQ(item.minimumSizeHint(), referencia.minimumSizeHint()) << item.text().toStdString();
}

// One after the other on purpose: each row meets the sizes kept from the ones before it.
TEST(ItemLateral, CadaFilaMideComoSuEtiquetaAunqueOtraParecidaSeMidieraAntes) {
    QWidget padre;
    auto* capa = new QVBoxLayout(&padre);
    const QString texto = QStringLiteral("🗄  Todas las entradas");

    auto* normal = new ItemLateral(&padre, texto, false, {});
    capa->addWidget(normal);
    como_su_etiqueta(*normal);

    // Highlighted: another style sheet, the same size.
    auto* resaltada = new ItemLateral(&padre, texto, true, {});
    capa->addWidget(resaltada);
    como_su_etiqueta(*resaltada);
    EXPECT_EQ(resaltada->sizeHint(), normal->sizeHint());

    // The same text in a larger font.
    auto* grande = new ItemLateral(&padre, texto, false, {});
    QFont f = grande->font();
    f.setPointSize(f.pointSize() * 2);
    grande->setFont(f);
    capa->addWidget(grande);
    como_su_etiqueta(*grande);
    EXPECT_GT(grande->sizeHint().width(), normal->sizeHint().width());

    // A row whose text changes after it was measured.
    auto* cambiada = new ItemLateral(&padre, texto, false, {});
    capa->addWidget(cambiada);
    (void)cambiada->sizeHint();
    cambiada->setText(QStringLiteral("🗑  Papelera"));
    como_su_etiqueta(*cambiada);
    EXPECT_LT(cambiada->sizeHint().width(), normal->sizeHint().width());

    // A wider padding in its style sheet.
    auto* holgada = new ItemLateral(&padre, texto, false, {});
    holgada->setStyleSheet(QStringLiteral("QLabel { padding: 8px 48px; }"));
    capa->addWidget(holgada);
    como_su_etiqueta(*holgada);
    EXPECT_EQ(holgada->sizeHint().width(), normal->sizeHint().width() + 60);

    // The hover repaints with another style sheet and keeps the size.
    QEvent entrar(QEvent::Enter);
    QApplication::sendEvent(normal, &entrar);
    como_su_etiqueta(*normal);
}

} // namespace
} // namespace zunvela
