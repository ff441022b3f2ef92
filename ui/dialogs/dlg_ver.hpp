#pragma once

#include <QGridLayout>
#include <QLabel>

#include <functional>

#include "store/almacen.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/kit.hpp"

namespace zunvela {

class Portapapeles;

// An entry's details: its password masked until asked, to copy; its old passwords, to copy and, for the
// owner and administrators, to go back to.
class DlgVer : public Dialogo {
public:
    // `al_cambiar` runs after a restored password was saved, for the window's list.
    DlgVer(QWidget* padre, Almacen& alm, Portapapeles& portapapeles, Fallo fallo, AvisoEstado estado,
           std::function<void()> al_cambiar, EntradaBoveda e);

private:
    void alternar_password();
    void copiar_password();
    // The current one-time code with its seconds and a copy button, when the entry keeps a secret.
    void fila_codigo(QGridLayout* rejilla, int fila);
    // The old passwords: when, who, masked with an eye.
    void historial(QGridLayout* rejilla, int fila);
    void restaurar_password(const QString& vieja, const QString& cuando);

    Almacen& alm_;
    Portapapeles& portapapeles_;
    Fallo fallo_;
    AvisoEstado estado_;
    std::function<void()> al_cambiar_;
    // As it was when the dialog opened: a restore compares with it.
    const EntradaBoveda entrada_;
    QLabel* password_ = nullptr;
    bool visible_ = false;
};

} // namespace zunvela
