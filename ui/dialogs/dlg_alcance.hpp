#pragma once

#include <QStringList>

#include <string>
#include <vector>

#include "store/almacen.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// For someone who leaves: every password they could read, and those the record says they copied.
struct AlcanceUsuario {
    std::vector<QStringList> visibles; // name, user, category, last copy
    std::vector<QStringList> copias;   // entry, when
};
// Throws ErrorVisible when the activity record cannot be read.
AlcanceUsuario alcance_de(Almacen& alm, const std::string& nombre);

class DlgAlcance : public Dialogo {
public:
    DlgAlcance(QWidget* padre, const Almacen& alm, const std::string& nombre, AlcanceUsuario alcance);
};

// Gathers what `nombre` can see and runs the dialog over `padre`; a record that cannot be read goes to
// `fallo` instead.
void abrir_alcance(QWidget* padre, Almacen& alm, const std::string& nombre, const Fallo& fallo);

} // namespace zunvela
