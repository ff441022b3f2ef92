#include "ui/tema.hpp"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <utility>

namespace zunvela {

namespace {

// "Segoe UI" and "Consolas" where the system has them, else look-alikes; the emoji families carry the icons.
const QStringList& familias(bool mono) {
    // Qt takes a character from the first listed family that has it, so the order counts. Text
    // families lead, and DejaVu Sans stands last because it has plain symbols of its own that
    // would otherwise be drawn in place of the emoji.
    static const QStringList texto{"Segoe UI", "Open Sans", "Segoe UI Emoji", "Noto Color Emoji",
                                   "DejaVu Sans"};
    static const QStringList monoespaciada{"Consolas",       "Inconsolata",      "DejaVu Sans Mono",
                                           "Segoe UI Emoji", "Noto Color Emoji", "DejaVu Sans"};
    return mono ? monoespaciada : texto;
}

// Fusion with flat arrows. Under the stylesheet, drop-down and spin-box arrows are the base style's
// primitives, and Fusion's are lost on this palette (its spin-box arrows do not show at all).
class Estilo : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion instance created here.
    Estilo()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    // The four arrow primitives are painted here in full and never reach Fusion; whatever else is
    // asked for passes through unchanged.
    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p,
                       const QWidget* w) const override {
        switch (pe) {
        case PE_IndicatorArrowDown:
        case PE_IndicatorSpinDown:
            flecha(p, opt, true);
            return;
        case PE_IndicatorArrowUp:
        case PE_IndicatorSpinUp:
            flecha(p, opt, false);
            return;
        default:
            QProxyStyle::drawPrimitive(pe, opt, p, w);
        }
    }

private:
    static void flecha(QPainter* p, const QStyleOption* opt, bool abajo) {
        // Taken as QRectF so that the centre keeps its half pixels; QRect::center() would round
        // them away.
        const QRectF r = opt->rect;
        // At most 8 wide, and never wider than the rectangle or than twice its height, since the
        // arrow is half as tall as it is wide. A 16x10 area gives 8 by 4; a 6x2 one gives min(8,
        // 6, 4) = 4 by 2, which still fits. The explicit qreal gives the list a single type.
        const qreal ancho = std::min<qreal>({8.0, r.width(), 2.0 * r.height()});
        const qreal alto = ancho / 2;
        const QPointF c = r.center();
        QPainterPath t;
        // y grows downwards, so a down arrow has its flat side at the smaller y. In a 16x10 area
        // at the origin the centre is (8, 5): the flat side runs from (4, 3) to (12, 3) and the
        // tip is at (8, 7).
        t.moveTo(c.x() - ancho / 2, c.y() + (abajo ? -alto / 2 : alto / 2));
        t.lineTo(c.x() + ancho / 2, c.y() + (abajo ? -alto / 2 : alto / 2));
        t.lineTo(c.x(), c.y() + (abajo ? alto / 2 : -alto / 2));
        t.closeSubpath();
        // The painter belongs to the caller: save and restore keep the antialiasing hint from
        // leaking into what is drawn next.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The colour follows the option's palette, so with the disabled group current the arrow
        // takes the dimmed C_ACERO that paleta() sets.
        p->fillPath(t, opt->palette.buttonText());
        p->restore();
    }
};

// Colours for what the stylesheet leaves unsaid, and for the style's own drawing.
QPalette paleta() {
    QPalette p;
    // setColor() without a group writes the active, inactive and disabled colours at once.
    const auto poner = [&p](QPalette::ColorRole rol, std::string_view c) {
        p.setColor(rol, color(c));
    };
    poner(QPalette::Window, C_NOCHE);
    poner(QPalette::WindowText, C_PLATA);
    poner(QPalette::Base, C_CARBON);
    poner(QPalette::AlternateBase, C_PANEL);
    poner(QPalette::Text, C_BLANCO);
    poner(QPalette::PlaceholderText, C_ACERO);
    poner(QPalette::Button, C_CARBON);
    poner(QPalette::ButtonText, C_PLATA);
    poner(QPalette::BrightText, C_BLANCO);
    poner(QPalette::Highlight, C_DEEP);
    poner(QPalette::HighlightedText, C_BLANCO);
    poner(QPalette::ToolTipBase, C_PANEL);
    poner(QPalette::ToolTipText, C_BLANCO);
    poner(QPalette::Link, C_ACCENTH);
    poner(QPalette::LinkVisited, C_ACCENT);
    // The 3D roles all one colour: bevels drawn by the styles come out flat.
    for (auto rol : {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
        poner(rol, C_CARBON2);
    // Must follow the calls above, which also write the disabled group and would undo this
    // dimming.
    for (auto rol : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, rol, color(C_ACERO));
    return p;
}

// Written with the palette's names in braces; every one is replaced by its colour.
constexpr const char* PLANTILLA = R"(
QPushButton {
    background-color: {C_ACCENT}; color: {C_NOCHE}; border: none; padding: 7px 16px;
}
QPushButton:hover, QPushButton:pressed { background-color: {C_ACCENTH}; color: {C_NOCHE}; }
QPushButton[tipo="ghost"] { background-color: {C_CARBON}; color: {C_PLATA}; }
QPushButton[tipo="ghost"]:hover, QPushButton[tipo="ghost"]:pressed {
    background-color: {C_CARBON2}; color: {C_PLATA};
}
QPushButton[tipo="ghost"][borde="true"] { border: 1px solid {C_DEEP}; padding: 6px 15px; }
QPushButton[tipo="ghost"][borde="true"]:hover, QPushButton[tipo="ghost"][borde="true"]:pressed {
    border: 1px solid {C_ACCENT};
}
QPushButton[tipo="rojo"] { background-color: {C_ROJO_FONDO}; color: {C_ROJO_TEXTO}; }
QPushButton[tipo="rojo"]:hover, QPushButton[tipo="rojo"]:pressed {
    background-color: {C_ROJO}; color: {C_ROJO_TEXTO};
}
/* Last, so that it wins over every kind: a button that does nothing must not look pressable. */
QPushButton:disabled, QPushButton:disabled:hover { background-color: {C_CARBON}; color: {C_ACERO}; }

QMessageBox QPushButton {
    background-color: {C_CARBON}; color: {C_PLATA}; border: 1px solid {C_CARBON2}; padding: 6px 15px;
}
QMessageBox QPushButton:hover, QMessageBox QPushButton:pressed { background-color: {C_CARBON2}; color: {C_PLATA}; }
QMessageBox QPushButton:default { background-color: {C_ACCENT}; color: {C_NOCHE}; border: 1px solid {C_ACCENTH}; }
QMessageBox QPushButton:default:hover, QMessageBox QPushButton:default:pressed {
    background-color: {C_ACCENTH}; color: {C_NOCHE};
}

QLineEdit, QTextEdit, QPlainTextEdit {
    background-color: {C_CARBON}; color: {C_BLANCO}; border: 1px solid {C_CARBON2};
    selection-background-color: {C_DEEP}; selection-color: {C_BLANCO};
}
QLineEdit { padding: 2px 3px; lineedit-password-character: 8226; }
QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border: 1px solid {C_ACCENT}; }
QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled { color: {C_ACERO}; }

QScrollBar:vertical { background: {C_CARBON}; width: 14px; margin: 0; border: none; }
QScrollBar:horizontal { background: {C_CARBON}; height: 14px; margin: 0; border: none; }
QScrollBar::handle { background: {C_ACERO}; border: none; }
QScrollBar::handle:vertical { min-height: 48px; }
QScrollBar::handle:horizontal { min-width: 48px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: {C_PLATA}; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QComboBox {
    background-color: {C_CARBON}; color: {C_BLANCO}; border: 1px solid {C_CARBON2}; padding: 3px 8px;
    selection-background-color: {C_DEEP}; selection-color: {C_BLANCO};
}
QComboBox:focus, QComboBox:on { border: 1px solid {C_ACCENT}; }
QComboBox QAbstractItemView {
    background-color: {C_PANEL}; color: {C_PLATA}; border: 1px solid {C_CARBON2};
    selection-background-color: {C_DEEP}; selection-color: {C_BLANCO}; outline: 0;
}

QListWidget, QListView, QTreeView, QTreeWidget, QTableView {
    background-color: {C_PANEL}; color: {C_PLATA}; border: none; outline: 0;
    selection-background-color: {C_DEEP}; selection-color: {C_BLANCO};
}
QHeaderView { background-color: {C_CARBON}; border: none; }
QHeaderView::section { background-color: {C_CARBON}; color: {C_ACCENTH}; border: none; padding: 4px 8px; }

QMenu { background-color: {C_PANEL}; color: {C_PLATA}; border: 1px solid {C_CARBON2}; padding: 2px 0; }
QMenu::item { padding: 5px 20px; background: transparent; }
QMenu::item:selected { background-color: {C_DEEP}; color: {C_BLANCO}; }
QMenu::separator { height: 1px; background: {C_CARBON2}; margin: 3px 0; }

QCheckBox, QRadioButton { color: {C_PLATA}; spacing: 8px; }
QCheckBox::indicator, QRadioButton::indicator { width: 16px; height: 16px; }
QCheckBox:disabled, QRadioButton:disabled { color: {C_ACERO}; }

QSpinBox {
    background-color: {C_CARBON}; color: {C_BLANCO}; border: 1px solid {C_CARBON2}; padding: 2px 4px;
    selection-background-color: {C_DEEP}; selection-color: {C_BLANCO};
}
QSpinBox:focus { border: 1px solid {C_ACCENT}; }

QSlider::groove:horizontal { background: {C_CARBON2}; height: 4px; border: none; }
QSlider::sub-page:horizontal { background: {C_ACCENT}; height: 4px; border: none; }
QSlider::handle:horizontal {
    background: {C_ACCENT}; width: 14px; height: 14px; margin: -5px 0; border: none; border-radius: 7px;
}
QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed { background: {C_ACCENTH}; }

QToolTip { background-color: {C_PANEL}; color: {C_BLANCO}; border: 1px solid {C_CARBON2}; padding: 4px; }
)";

} // namespace

QFont fuente(DefFuente f) {
    QFont font;
    font.setFamilies(familias(f.mono));
    // The hint steers Qt to some fixed-width font when none of the listed families is installed.
    if (f.mono)
        font.setStyleHint(QFont::Monospace);
    font.setPointSize(f.puntos);
    font.setBold(f.negrita);
    return font;
}

// A string_view need not end in a null character, so the length is passed along with the pointer.
QString qs(std::string_view texto) {
    return QString::fromUtf8(texto.data(), static_cast<qsizetype>(texto.size()));
}

// One icon with two files, from which QIcon picks according to the size asked for.
QIcon icono_programa() {
    QIcon icono;
    for (const char* png : {":/iconos/zunvela-48.png", ":/iconos/zunvela-256.png"})
        icono.addFile(QString::fromLatin1(png));
    return icono;
}

// Text that Qt cannot parse as a colour gives an invalid QColor, not an exception.
QColor color(std::string_view hex) {
    return QColor::fromString(qs(hex));
}

// Size, then "b" for bold, then "m" for monospaced: F_N gives "10", F_NB "10b" and F_MONOB "12bm".
// F_SUB and F_N have equal values and so share the key "10".
QString clave_fuente(DefFuente f) {
    return QStringLiteral("%1%2%3").arg(f.puntos).arg(f.negrita ? "b" : "").arg(f.mono ? "m" : "");
}

// Size and weight only, no family: F_H and F_MONOB both give "font-size: 12pt; font-weight:
// bold;".
QString regla_fuente(DefFuente f) {
    return QStringLiteral("font-size: %1pt; font-weight: %2;")
        .arg(f.puntos)
        .arg(f.negrita ? "bold" : "normal");
}

// A bordered ghost button in the template pads 6px 15px against the usual 7px 16px, so its 1px
// border leaves the outer size unchanged.
QString hoja_de_estilo() {
    // The braces are part of each searched name: a bare C_CARBON would also match inside C_CARBON2
    // and leave a stray "2" after the colour. A name newly used in the template needs a row here,
    // or it stays in the sheet as written. A row the template does not use, such as {C_OK},
    // replaces nothing.
    static const std::pair<const char*, std::string_view> colores[] = {
        {"{C_NOCHE}", C_NOCHE},
        {"{C_PANEL}", C_PANEL},
        {"{C_CARBON}", C_CARBON},
        {"{C_CARBON2}", C_CARBON2},
        {"{C_ACERO}", C_ACERO},
        {"{C_PLATA}", C_PLATA},
        {"{C_BLANCO}", C_BLANCO},
        {"{C_ACCENT}", C_ACCENT},
        {"{C_ACCENTH}", C_ACCENTH},
        {"{C_DEEP}", C_DEEP},
        {"{C_OK}", C_OK},
        {"{C_WARN}", C_WARN},
        {"{C_ROJO}", C_ROJO},
        {"{C_ROJO_FONDO}", C_ROJO_FONDO},
        {"{C_ROJO_TEXTO}", C_ROJO_TEXTO},
    };
    // Colours go in first, then one rule per listed font is appended, for F_NB:
    // QPushButton[fuente="10b"] { font-size: 10pt; font-weight: bold; }. These set no colours, so
    // they combine with the "tipo" rules. F_ICONO and F_MARCA are not listed, so a button with
    // either key gets no font rule.
    QString hoja = QString::fromUtf8(PLANTILLA);
    for (const auto& [nombre, valor] : colores)
        hoja.replace(QLatin1String(nombre), qs(valor));
    // A button's size and weight from its "fuente" property: under a stylesheet the font set on the widget
    // is not what gets drawn.
    for (DefFuente f : {F_N, F_NB, F_PEQ, F_H, F_SUB, F_TIT, F_MONOB})
        hoja += QStringLiteral("QPushButton[fuente=\"%1\"] { %2 }\n").arg(clave_fuente(f), regla_fuente(f));
    return hoja;
}

// Needs the QApplication to exist already. setStyle() takes ownership of the new style, and the
// sheet is laid over style, font and palette, which still decide whatever it does not mention.
void aplicar_tema(QApplication& app) {
    QApplication::setStyle(new Estilo);
    QApplication::setFont(fuente(F_N));
    QApplication::setPalette(paleta());
    app.setStyleSheet(hoja_de_estilo());
}

} // namespace zunvela
