#pragma once
// What screen readers and other assistive technology get from the program's own widgets.

class QAbstractItemView;
class QLabel;
class QLineEdit;
class QString;
class QWidget;

namespace zunvela::accesibilidad {

// Once per program: the descriptions of masked inputs and of the labels that work as buttons.
void instalar();

// Qt describes a masked input with its text hidden but reports every change with the characters typed, and
// the Linux bridge passes those on to every listener of the session. A masked input gets a description
// without a text interface instead, so the changes go nowhere; once its eye shows the text, the text is
// readable like that of any other input, since it is on the screen anyway.
void proteger(QLineEdit* entrada);

// A widget that works as a button (an Activable) is announced as one with a press action, which acts from
// the event loop, as a button's does. Called once the widget is built: Qt describes widgets while they are
// being built, and keeps that first description.
void como_boton(QWidget* w);

// A plain widget that is the program's window, announced as a frame (a plain widget reads as a filler).
void como_ventana(QWidget* w);

// The main screen's status line, announced as a status bar: where a screen reader looks for the last notice.
void como_linea_de_estado(QWidget* w);

// Shows `texto` on `etiqueta` and has screen readers say it. Qt 6.4 has no announcement event, and a label's
// new text reaches the bus only as a name change, which screen readers leave unsaid unless the label has the
// focus; a notification being shown is what Orca speaks and keeps in its history. So each window has one
// small notification object, renamed with every notice and announced as shown. An empty text, or a label
// not on the screen, is only shown.
void avisar(QLabel* etiqueta, const QString& texto);

// Tab, Shift+Tab and Ctrl+Tab leave a read-only list or table for the next widget instead of walking its
// cells, which without a mouse is a trap.
void sin_trampa(QAbstractItemView* vista);

// `campo` is the field that `rotulo`'s caption names: the label is its buddy, which screen readers get as the
// labelled-by relation, and its accessible name, unless it has one, is the caption without a trailing colon.
// On Linux Qt names a combo box by its current value and leaves what it is for to that relation.
void rotular(QLabel* rotulo, QWidget* campo);
// The same for a field whose caption the screen does not show (what it is for is plain from its place): the
// caption is a hidden label, there only for screen readers.
void rotular(QWidget* campo, const QString& texto);

} // namespace zunvela::accesibilidad
