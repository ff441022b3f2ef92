#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <cstddef>
#include <string>
#include <vector>

#include "store/almacen.hpp"
#include "ui/kit.hpp"

namespace zunvela {

class ModeloFilas;

// Administrators only: the activity record, filtered by user, type and entry, and exported as listed.
class DlgActividad : public Dialogo {
public:
    // `actividad` as the store read it, oldest first.
    DlgActividad(QWidget* padre, Almacen& alm, Actividad actividad);

private:
    void filtrar();
    void exportar();

    Almacen& alm_;
    // What the filters look at, taken once: a keystroke in the search then only compares texts.
    std::vector<Evento> eventos_; // newest first
    std::vector<std::string> nombres_min_;
    std::size_t ilegibles_ = 0;
    ModeloFilas* modelo_;
    QLabel* cuenta_;
    QComboBox* cmb_usuario_;
    QComboBox* cmb_tipo_;
    QLineEdit* ent_entrada_;
};

} // namespace zunvela
