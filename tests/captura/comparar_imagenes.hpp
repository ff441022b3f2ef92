#pragma once
// Whether a screenshot still shows what the capture tool draws. Another build of the same fonts may shade the
// edges of glyphs a little differently; a moved widget or a changed word changes pixels by far more, and
// in more places than a handful.

#include <QImage>
#include <QRect>

namespace zunvela::capturas {

// A pixel differs when one of its channels moves by more than this (of 255).
inline constexpr int UMBRAL_CANAL = 48;
// A lone differing pixel, none of its eight neighbours differing, is shading that strayed past the threshold:
// one in this many pixels may. Two differing side by side are a drawn change: a full stop added to a text
// of the body's size changes three.
inline constexpr int PIXELES_POR_SUELTO = 50000;

struct Diferencia {
    bool mismo_tamano = true;
    long sueltos = 0;   // differing pixels on their own
    long agrupados = 0; // differing pixels beside another
    long permitidos = 0;
    QRect zona; // where they all are
    bool iguales() const { return mismo_tamano && agrupados == 0 && sueltos <= permitidos; }
};

Diferencia comparar_imagenes(const QImage& antes, const QImage& ahora);

} // namespace zunvela::capturas
