#pragma once
// What the entry list and the trash view of the main screen share.

#include <QKeySequence>
#include <QLabel>
#include <QString>
#include <QTreeView>

#include <functional>

namespace zunvela {

inline constexpr int ANCHO_LATERAL = 224;

QLabel* con_margen(QLabel* l, int izq, int arriba, int der, int abajo);

// A key of the screen. None acts while a modal dialog is open: the dialog has the keyboard then.
void atajo(QWidget* en, const QKeySequence& teclas, Qt::ShortcutContext contexto,
           std::function<void()> accion);

// The look of the screen's lists: one row selected at a time, flat headings, the rows of the entry list.
void estilo_lista(QTreeView* t);

// The name of the sidebar item under `ventana` that has the keyboard focus, so that a rebuilt screen can give
// it back; empty when the focus is elsewhere.
QString foco_lateral(QWidget* ventana);

} // namespace zunvela
