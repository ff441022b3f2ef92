#include "ui/barra_lateral.hpp"

#include <QChar>
#include <QHash>
#include <QKeyEvent>
#include <QMargins>
#include <QMouseEvent>
#include <QPainter>
#include <QString>

#include "ui/accesibilidad.hpp"
#include "ui/tema.hpp"

namespace zunvela {

ItemLateral::ItemLateral(QWidget* padre, const QString& texto, bool resaltado, std::function<void()> accion,
                         bool con_hover)
    : QLabel(texto, padre)
    , resaltado_(resaltado)
    , con_hover_(con_hover)
    , accion_(std::move(accion)) {
    setFont(fuente(F_N));
    setCursor(Qt::PointingHandCursor);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(nombre_accesible(texto));
    pintar(resaltado_ ? C_CARBON : C_PANEL);
    accesibilidad::como_boton(this);
}

void ItemLateral::activar() {
    if (!accion_)
        return;
    // The action may rebuild the screen and so delete this item: copy it first.
    const auto accion = accion_;
    accion();
}

QSize ItemLateral::sizeHint() const {
    return medidas().hint;
}

QSize ItemLateral::minimumSizeHint() const {
    return medidas().minimo;
}

// Measuring a text that holds a colour emoji makes FreeType decode the emoji's picture each time (Qt keeps no
// advances of colour glyphs), and every screen build, hover and highlight measured the same rows again: two
// thirds of building the main screen. The sizes are kept by everything they depend on; the theme's own style
// sheet is set once, at the start.
ItemLateral::Medidas ItemLateral::medidas() const {
    ensurePolished();
    const QMargins m = contentsMargins();
    const QChar sep(u'\x1f');
    const QString clave = text() + sep + font().key() + sep + styleSheet() + sep +
                          QStringLiteral("%1 %2 %3 %4 %5 %6 %7 %8 %9")
                              .arg(m.left())
                              .arg(m.top())
                              .arg(m.right())
                              .arg(m.bottom())
                              .arg(margin())
                              .arg(indent())
                              .arg(frameWidth())
                              .arg(wordWrap())
                              .arg(static_cast<int>(textFormat()));
    static QHash<QString, Medidas> guardadas;
    if (const auto it = guardadas.constFind(clave); it != guardadas.cend())
        return *it;
    // Category names are the users' own: a bound keeps a long session from growing without end.
    if (guardadas.size() >= 512)
        guardadas.clear();
    const Medidas nuevas{QLabel::sizeHint(), QLabel::minimumSizeHint()};
    guardadas.insert(clave, nuevas);
    return nuevas;
}

void ItemLateral::pintar(std::string_view fondo) {
    // 6 pixels down, not 8: an administrator's eleven items and the seven first categories fit together in
    // the window's first size.
    setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 6px 18px; }")
                      .arg(qs(fondo), qs(resaltado_ ? C_ACCENTH : C_PLATA)));
}

void ItemLateral::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && accion_) {
        activar();
        return;
    }
    QLabel::mousePressEvent(e);
}

void ItemLateral::keyPressEvent(QKeyEvent* e) {
    const bool sin_mods = (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int k = e->key();
    if (sin_mods && accion_ && !e->isAutoRepeat() &&
        (k == Qt::Key_Space || k == Qt::Key_Return || k == Qt::Key_Enter)) {
        activar();
        return;
    }
    QLabel::keyPressEvent(e);
}

void ItemLateral::paintEvent(QPaintEvent* e) {
    QLabel::paintEvent(e);
    if (!hasFocus())
        return;
    QPainter p(this);
    p.fillRect(0, 0, 3, height(), color(C_ACCENT));
}

void ItemLateral::enterEvent(QEnterEvent* e) {
    if (con_hover_)
        pintar(C_CARBON);
    QLabel::enterEvent(e);
}

void ItemLateral::leaveEvent(QEvent* e) {
    if (con_hover_)
        pintar(resaltado_ ? C_CARBON : C_PANEL);
    QLabel::leaveEvent(e);
}

Pulsable::Pulsable(QWidget* padre, std::function<void()> accion)
    : QWidget(padre)
    , accion_(std::move(accion)) {
    setCursor(Qt::PointingHandCursor);
}

void Pulsable::mousePressEvent(QMouseEvent* e) {
    if (e->button() == Qt::LeftButton && accion_) {
        const auto accion = accion_;
        accion();
        return;
    }
    QWidget::mousePressEvent(e);
}

} // namespace zunvela
