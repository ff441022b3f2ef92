#pragma once

#include <QSpinBox>

#include "store/almacen.hpp"
#include "store/preferencias.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// The preferences of this computer (autolock, clipboard clearing) and the change of one's master password.
class DlgAjustes : public Dialogo {
public:
    // `cfg` is the window's copy of the preferences, replaced by what is saved; `al_esperar` runs while
    // another program holds the data folder.
    DlgAjustes(QWidget* padre, Almacen& alm, Preferencias& cfg, const Rutas& rutas, AlEsperar al_esperar,
               Fallo fallo, AvisoEstado estado);

private:
    void cambiar_maestra();
    void guardar();

    Almacen& alm_;
    Preferencias& cfg_;
    const Rutas& rutas_;
    AlEsperar al_esperar_;
    Fallo fallo_;
    AvisoEstado estado_;
    QSpinBox* autolock_;
    QSpinBox* portapapeles_;
};

} // namespace zunvela
