#pragma once

#include "store/almacen.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// A backup of the data folder to a file of the user's choice, and a restore from one.
class DlgBackup : public Dialogo {
public:
    // `al_esperar` runs while another program holds the data folder.
    DlgBackup(QWidget* padre, Almacen& alm, const Rutas& rutas, AlEsperar al_esperar);
    // Files on disk were replaced: the store must be rebuilt over them, even if a lock closed the dialog.
    bool restaurada() const { return restaurada_; }

private:
    void crear();
    void restaurar();

    Almacen& alm_;
    const Rutas& rutas_;
    AlEsperar al_esperar_;
    bool restaurada_ = false;
};

} // namespace zunvela
