#pragma once

#include <QRadioButton>

#include "store/almacen.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// Exporting the entries the user can see, in the clear: warned, with the master password asked again, and
// written readable by the user alone.
class DlgExportar : public Dialogo {
public:
    DlgExportar(QWidget* padre, Almacen& alm);

private:
    void exportar();

    Almacen& alm_;
    QRadioButton* bitwarden_;
    QRadioButton* hoja_;
};

} // namespace zunvela
