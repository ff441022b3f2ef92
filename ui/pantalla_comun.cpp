/*
 * Builds the frame that the main screen's views share and gives the keyboard focus back after a
 * rebuild. _vista replaces the old screen with a sidebar beside an empty column and returns the
 * pieces in a Vista. The caller then adds the list and button row with _lista_y_botones and the
 * status line with _linea_estado, in that order, since each appends to the bottom of the same
 * column. _mostrar comes last, once the widgets that may take the focus exist.
 */
#include "ui/pantalla_comun.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QShortcut>
#include <QVBoxLayout>

#include "ui/barra_lateral.hpp"
#include "ui/lienzo.hpp"
#include "ui/linea_estado.hpp"
#include "ui/modelo_entradas.hpp"
#include "ui/modelo_filas.hpp"
#include "ui/tema.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

QLabel* con_margen(QLabel* l, int izq, int arriba, int der, int abajo) {
    l->setContentsMargins(izq, arriba, der, abajo);
    return l;
}

void atajo(QWidget* en, const QKeySequence& teclas, Qt::ShortcutContext contexto,
           std::function<void()> accion) {
    // Owned by the widget it serves, so the key stops working when that widget is destroyed.
    auto* s = new QShortcut(teclas, en);
    s->setContext(contexto);
    QObject::connect(s, &QShortcut::activated, en, [accion = std::move(accion)] {
        // Checked at each press rather than on creation, since dialogs come and go while the
        // shortcut exists.
        if (!QApplication::activeModalWidget())
            accion();
    });
}

void estilo_lista(QTreeView* t) {
    como_lista_de_filas(t);
    t->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Each arg call fills the lowest-numbered places still open, so the calls must follow the
    // order %1 to %8. The row height is the third, giving "height: 34px".
    t->setStyleSheet(QStringLiteral("QTreeView { background: %1; color: %2; border: none; }"
                                    "QTreeView::item { height: %3px; }"
                                    "QTreeView::item:selected { background: %4; color: %5; }"
                                    "QHeaderView::section { background: %6; color: %7; border: none; "
                                    "padding: 4px 6px; %8 }")
                         .arg(qs(C_PANEL), qs(C_PLATA))
                         .arg(ModeloEntradas::ALTO_FILA)
                         .arg(qs(C_DEEP), qs(C_BLANCO), qs(C_CARBON), qs(C_ACCENTH))
                         .arg(regla_fuente(F_NB)));
}

// The focus must lie inside this window and on an ItemLateral itself; a child widget within an
// item does not count.
QString foco_lateral(QWidget* ventana) {
    QWidget* f = QApplication::focusWidget();
    return f && ventana->isAncestorOf(f) && dynamic_cast<ItemLateral*>(f) ? f->objectName() : QString();
}

ZunVela::Vista ZunVela::_vista(const QString& nombre) {
    // A sidebar item chosen from the keyboard keeps the focus in the rebuilt screen.
    Vista v{};
    // Must be read before limpiar, while the old sidebar item still has the focus. Only its name
    // is kept, as the widget itself does not carry over.
    v.foco = foco_lateral(this);
    limpiar();
    v.pantalla = new QWidget(this);
    v.pantalla->setObjectName(nombre);
    fondo(v.pantalla, C_NOCHE);
    auto* capa = new QHBoxLayout(v.pantalla);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);
    v.lateral = _barra_lateral(v.pantalla);
    capa->addWidget(v.lateral);
    v.area = new QWidget(v.pantalla);
    fondo(v.area, C_NOCHE);
    v.col = new QVBoxLayout(v.area);
    v.col->setContentsMargins(0, 0, 0, 0);
    v.col->setSpacing(0);
    // The stretch of 1 gives the content area all the width the sidebar leaves.
    capa->addWidget(v.area, 1);
    return v;
}

QHBoxLayout* ZunVela::_lista_y_botones(const Vista& v, QTreeView* lista) {
    auto* marco = new QHBoxLayout;
    marco->setContentsMargins(20, 8, 20, 0);
    marco->addWidget(lista);
    // The list takes the spare height, so the buttons and the status line stay at the bottom. The
    // button row is returned empty for the caller to fill.
    v.col->addLayout(marco, 1);
    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(20, 10, 20, 0);
    botones->setSpacing(6);
    v.col->addLayout(botones);
    return botones;
}

void ZunVela::_linea_estado(const Vista& v) {
    // The status line has a row of its own under the buttons, so that a copy notice is never squeezed by
    // them at any width the window allows.
    lbl_estado = new LineaEstado(v.area);
    lbl_estado->setObjectName(QStringLiteral("lbl_estado"));
    lbl_estado->setContentsMargins(20, 4, 20, 6);
    v.col->addWidget(lbl_estado);
}

void ZunVela::_mostrar(const Vista& v, QWidget* otro) {
    // The item is looked up by name in the new screen. If no name was kept or no such item exists
    // now, the focus goes to otro; if that is null too, it is left alone.
    QWidget* enfocar = v.foco.isEmpty() ? nullptr : v.pantalla->findChild<QWidget*>(v.foco);
    if (!enfocar)
        enfocar = otro;
    if (enfocar)
        enfocar->setFocus(Qt::OtherFocusReason);
}

} // namespace zunvela
