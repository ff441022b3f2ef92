#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>

#include <array>

#include "ui/kit.hpp"

namespace zunvela {

class Portapapeles;

// A random password to copy, of the length and characters chosen, with its strength.
class DlgGenerador : public Dialogo {
public:
    DlgGenerador(QWidget* padre, Portapapeles& portapapeles);

private:
    void regenerar();

    Portapapeles& portapapeles_;
    QLineEdit* resultado_;
    Medidor* medidor_;
    QSlider* longitud_;
    // Upper case, digits, symbols.
    std::array<QCheckBox*, 3> casillas_{};
};

} // namespace zunvela
