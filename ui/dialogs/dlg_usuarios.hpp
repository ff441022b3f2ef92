#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <string>

#include "store/almacen.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// Administrators only: the users with their roles, to add, delete, give a new password, and see what each
// one can read.
class DlgUsuarios : public Dialogo {
public:
    DlgUsuarios(QWidget* padre, Almacen& alm, Fallo fallo);

private:
    void pintar();
    void eliminar(const std::string& nombre);
    void nueva_password(const std::string& nombre);
    void ver_alcance(const std::string& nombre);
    void crear();
    // How many restricted entries still wait for some reader's key pair, and whose.
    void pintar_sin_sellar();

    Almacen& alm_;
    Fallo fallo_;
    QWidget* lista_;
    QVBoxLayout* filas_;
    QLabel* lbl_sin_sellar_ = nullptr;
    QLineEdit* ent_nombre_;
    QLineEdit* ent_pwd_;
    QComboBox* rol_;
};

} // namespace zunvela
