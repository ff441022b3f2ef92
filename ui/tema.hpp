#pragma once
// The one look of the program: fonts by name, colours from the palette, and the application stylesheet.

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QString>

#include <string_view>

#include "ui/paleta.hpp"

class QApplication;

namespace zunvela {

struct DefFuente {
    int puntos;
    bool negrita;
    bool mono = false;
};

inline constexpr DefFuente F_TIT{20, true};
inline constexpr DefFuente F_SUB{10, false};
inline constexpr DefFuente F_H{12, true};
inline constexpr DefFuente F_N{10, false};
inline constexpr DefFuente F_NB{10, true};
inline constexpr DefFuente F_MONOB{12, true, true};
inline constexpr DefFuente F_PEQ{8, false};
// Used once each: the large icon of the setup and login screens, and the sidebar word mark.
inline constexpr DefFuente F_ICONO{40, false};
inline constexpr DefFuente F_MARCA{16, true};

// The red button style's own two colours.
inline constexpr std::string_view C_ROJO_FONDO = "#8C4A40";
inline constexpr std::string_view C_ROJO_TEXTO = "#F2D9D5";

// The maker's address shown in footers and the settings dialog; the build sets it, once, for the package too.
inline constexpr std::string_view WEB_AUTOR = ZUNVELA_WEB;

QFont fuente(DefFuente f);
// The font as a stylesheet sees it: a key for a widget's "fuente" property, and the size and weight rule.
QString clave_fuente(DefFuente f);
QString regla_fuente(DefFuente f);
QString qs(std::string_view texto);
// The program's icon, as the package installs it.
QIcon icono_programa();
QColor color(std::string_view hex);

// Fusion style, the application font and the stylesheet built from the palette.
void aplicar_tema(QApplication& app);
QString hoja_de_estilo();

} // namespace zunvela
