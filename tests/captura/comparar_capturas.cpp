// Compares the screenshots of two folders, the committed ones and those the capture tool has just drawn:
//   zunvela_comparar_capturas COMMITTED DRAWN
// Exits 1, naming each picture, when one no longer matches, is missing or is new.
#include <QDir>
#include <QImage>
#include <QSet>

#include <cstdio>

#include "captura/comparar_imagenes.hpp"

using namespace zunvela::capturas;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "uso: %s CAPTURAS_GUARDADAS CAPTURAS_NUEVAS\n", argv[0]);
        return 2;
    }
    const QDir guardadas(QString::fromLocal8Bit(argv[1]));
    const QDir nuevas(QString::fromLocal8Bit(argv[2]));
    const QStringList png{QStringLiteral("*.png")};
    const QStringList nombres = guardadas.entryList(png, QDir::Files, QDir::Name);
    if (nombres.isEmpty()) {
        std::fprintf(stderr, "no hay capturas en %s\n", argv[1]);
        return 1;
    }
    int malas = 0;
    for (const QString& n : nombres) {
        const QImage ahora(nuevas.filePath(n));
        if (ahora.isNull()) {
            std::printf("%s: la herramienta ya no la dibuja\n", qPrintable(n));
            ++malas;
            continue;
        }
        const Diferencia d = comparar_imagenes(QImage(guardadas.filePath(n)), ahora);
        if (!d.mismo_tamano) {
            std::printf("%s: otro tamaño (%dx%d)\n", qPrintable(n), ahora.width(), ahora.height());
            ++malas;
        } else if (!d.iguales()) {
            std::printf(
                "%s: %ld píxeles distintos juntos y %ld sueltos (se admiten %ld sueltos), entre (%d,%d) "
                "y (%d,%d)\n",
                qPrintable(n), d.agrupados, d.sueltos, d.permitidos, d.zona.left(), d.zona.top(),
                d.zona.right(), d.zona.bottom());
            ++malas;
        }
    }
    const QSet<QString> conocidas(nombres.begin(), nombres.end());
    for (const QString& n : nuevas.entryList(png, QDir::Files, QDir::Name))
        if (!conocidas.contains(n)) {
            std::printf("%s: nueva, sin guardar\n", qPrintable(n));
            ++malas;
        }
    if (malas > 0)
        std::printf("%d de %lld capturas no coinciden; se rehacen con zunvela_captura %s\n", malas,
                    static_cast<long long>(nombres.size()), argv[1]);
    return malas == 0 ? 0 : 1;
}
