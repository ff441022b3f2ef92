#pragma once

#include "store/almacen.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// A backup of the data folder to a file of the user's choice, and a restore from one.
class DlgBackup : public Dialogo {
public:
    // `iteraciones`: the derivations that prove a backup opens, as the store's own; `al_esperar` runs while
    // another program holds the data folder.
    DlgBackup(QWidget* padre, Almacen& alm, Portapapeles& portapapeles, const Rutas& rutas, int iteraciones,
              AlEsperar al_esperar, Fallo fallo);
    // Files on disk were replaced: the store must be rebuilt over them, even if a lock closed the dialog.
    bool restaurada() const { return restaurada_; }

private:
    void crear();
    void restaurar();

    Almacen& alm_;
    Portapapeles& portapapeles_;
    const Rutas& rutas_;
    int iteraciones_;
    AlEsperar al_esperar_;
    Fallo fallo_;
    bool restaurada_ = false;
};

} // namespace zunvela
