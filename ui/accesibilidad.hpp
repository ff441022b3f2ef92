#pragma once
// What screen readers and other assistive technology get from the program's own widgets.

class QLineEdit;
class QWidget;

namespace zunvela::accesibilidad {

// Once per program: the descriptions of masked inputs and of the labels that work as buttons.
void instalar();

// Qt describes a masked input with its text hidden but reports every change with the characters typed, and
// the Linux bridge passes those on to every listener of the session. A masked input gets a description
// without a text interface instead, so the changes go nowhere; once its eye shows the text, the text is
// readable like that of any other input, since it is on the screen anyway.
void proteger(QLineEdit* entrada);

// A widget that works as a button (an Activable) is announced as one with a press action. Called once the
// widget is built: Qt describes widgets while they are being built, and keeps that first description.
void como_boton(QWidget* w);

} // namespace zunvela::accesibilidad
