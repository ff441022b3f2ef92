#include "captura/comparar_imagenes.hpp"

#include <cstddef>
#include <cstdlib>
#include <vector>

namespace zunvela::capturas {

namespace {

bool cerca(QRgb a, QRgb b) {
    return std::abs(qRed(a) - qRed(b)) <= UMBRAL_CANAL && std::abs(qGreen(a) - qGreen(b)) <= UMBRAL_CANAL &&
           std::abs(qBlue(a) - qBlue(b)) <= UMBRAL_CANAL && std::abs(qAlpha(a) - qAlpha(b)) <= UMBRAL_CANAL;
}

} // namespace

Diferencia comparar_imagenes(const QImage& antes, const QImage& ahora) {
    Diferencia d;
    if (antes.size() != ahora.size() || antes.isNull()) {
        d.mismo_tamano = false;
        return d;
    }
    const QImage a = antes.convertToFormat(QImage::Format_ARGB32);
    const QImage b = ahora.convertToFormat(QImage::Format_ARGB32);
    const int ancho = a.width(), alto = a.height();
    std::vector<char> distinto(static_cast<std::size_t>(ancho) * static_cast<std::size_t>(alto));
    const auto celda = [&](int x, int y) -> char& {
        return distinto[static_cast<std::size_t>(y) * static_cast<std::size_t>(ancho) +
                        static_cast<std::size_t>(x)];
    };
    const auto en = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < ancho && y < alto && celda(x, y) != 0;
    };
    for (int y = 0; y < alto; ++y) {
        const auto* fa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* fb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < ancho; ++x)
            if (!cerca(fa[x], fb[x])) {
                celda(x, y) = 1;
                d.zona |= QRect(x, y, 1, 1);
            }
    }
    for (int y = d.zona.top(); y <= d.zona.bottom() && !d.zona.isEmpty(); ++y)
        for (int x = d.zona.left(); x <= d.zona.right(); ++x) {
            if (!en(x, y))
                continue;
            bool vecino = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    vecino = vecino || ((dx != 0 || dy != 0) && en(x + dx, y + dy));
            ++(vecino ? d.agrupados : d.sueltos);
        }
    d.permitidos = static_cast<long>(a.width()) * a.height() / PIXELES_POR_SUELTO;
    return d;
}

} // namespace zunvela::capturas
