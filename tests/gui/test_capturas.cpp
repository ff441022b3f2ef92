#include "captura/comparar_imagenes.hpp"

#include <QLabel>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

#include <gtest/gtest.h>

#include "ui/kit.hpp"

namespace zunvela {
namespace {

using capturas::comparar_imagenes;

// A panel the size of the window's screenshots with a title and a button, drawn by the program's theme.
struct Panel {
    QString titulo = QStringLiteral("Copia de seguridad de la bóveda");
    QPoint boton{40, 120};
};

QImage dibujar(const Panel& p) {
    QWidget w;
    w.resize(1080, 680);
    auto* titulo = etiqueta(&w, p.titulo, F_N);
    titulo->move(40, 40);
    titulo->adjustSize();
    auto* b = new QPushButton(QStringLiteral("Guardar"), &w);
    b->move(p.boton);
    b->adjustSize();
    return w.grab().toImage();
}

TEST(Capturas, LaMismaPantallaOtraVezCoincide) {
    const auto d = comparar_imagenes(dibujar({}), dibujar({}));
    EXPECT_TRUE(d.iguales());
    EXPECT_EQ(d.sueltos + d.agrupados, 0);
}

// Another shading of the glyphs' edges: every pixel that is not the background moved by a little.
TEST(Capturas, OtroSombreadoDeLasLetrasCoincide) {
    const QImage antes = dibujar({});
    QImage ahora = antes.convertToFormat(QImage::Format_ARGB32);
    const QRgb fondo = ahora.pixel(0, 0);
    int tocados = 0;
    for (int y = 0; y < ahora.height(); ++y)
        for (int x = 0; x < ahora.width(); ++x)
            if (const QRgb c = ahora.pixel(x, y); c != fondo) {
                const int s = (x + y) % 2 == 0 ? 30 : -30;
                ahora.setPixel(x, y,
                               qRgba(std::clamp(qRed(c) + s, 0, 255), std::clamp(qGreen(c) + s, 0, 255),
                                     std::clamp(qBlue(c) + s, 0, 255), qAlpha(c)));
                ++tocados;
            }
    ASSERT_GT(tocados, 1000);
    // And a few lone pixels past the threshold.
    for (int i = 0; i < 5; ++i)
        ahora.setPixel(600 + 3 * i, 600, qRgb(255, 0, 255));
    EXPECT_TRUE(comparar_imagenes(antes, ahora).iguales());
}

TEST(Capturas, UnCambioVisibleNoCoincide) {
    struct Caso {
        const char* que;
        Panel panel;
    };
    const Caso casos[] = {
        {"una letra del título", {.titulo = QStringLiteral("Copia de seguridad de la bóvida")}},
        {"un punto tras el título", {.titulo = QStringLiteral("Copia de seguridad de la bóveda.")}},
        {"una tilde del título", {.titulo = QStringLiteral("Copia de seguridad de la boveda")}},
        {"el botón dos píxeles abajo", {.boton = {40, 122}}},
        {"el botón un píxel a la derecha", {.boton = {41, 120}}},
    };
    const QImage antes = dibujar({});
    for (const Caso& c : casos) {
        const auto d = comparar_imagenes(antes, dibujar(c.panel));
        EXPECT_FALSE(d.iguales()) << c.que << ": " << d.agrupados << " píxeles distintos juntos, "
                                  << d.sueltos << " sueltos";
    }
}

// More lone pixels than the allowance are no longer shading.
TEST(Capturas, DemasiadosPixelesSueltosNoCoinciden) {
    const QImage antes = dibujar({});
    QImage ahora = antes.convertToFormat(QImage::Format_ARGB32);
    const long admitidos = 1080L * 680 / capturas::PIXELES_POR_SUELTO;
    for (long i = 0; i <= admitidos; ++i)
        ahora.setPixel(static_cast<int>(100 + 3 * i), 600, qRgb(255, 0, 255));
    const auto d = comparar_imagenes(antes, ahora);
    EXPECT_EQ(d.agrupados, 0);
    EXPECT_FALSE(d.iguales());
}

TEST(Capturas, OtroTamanoNoCoincide) {
    const QImage antes = dibujar({});
    const auto d = comparar_imagenes(antes, antes.copy(0, 0, 1080, 679));
    EXPECT_FALSE(d.mismo_tamano);
    EXPECT_FALSE(d.iguales());
}

} // namespace
} // namespace zunvela
