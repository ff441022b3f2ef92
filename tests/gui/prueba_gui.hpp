#pragma once
// Shared by the GUI tests: the recorder every message box and file dialog goes to, so nothing modal blocks.

#include "ui/mensajes.hpp"

namespace zunvela::pruebas {

// The recorder installed for the whole run.
mensajes::Prueba& mensajes_prueba();
// Empties the recorder's answers and calls and installs it again; runs before every test.
void reiniciar_mensajes();

} // namespace zunvela::pruebas

#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}
