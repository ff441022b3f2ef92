#pragma once

#include <string>
#include <string_view>

namespace zunvela {

// The levels a score falls into; the theme gives each its colour.
enum class NivelFortaleza { vacia, debil, media, fuerte };

struct Fortaleza {
    int puntos = 0;
    std::string etiqueta;
    NivelFortaleza nivel = NivelFortaleza::vacia;
};

// Score 0..100 with the level and its label.
Fortaleza fortaleza(std::string_view pwd);

} // namespace zunvela
