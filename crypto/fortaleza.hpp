#pragma once

#include <string>
#include <string_view>

namespace zunvela {

struct Fortaleza {
    int puntos = 0;
    std::string etiqueta;
    std::string color;
};

// Score 0..100 with the level's label and colour.
Fortaleza fortaleza(std::string_view pwd);

} // namespace zunvela
