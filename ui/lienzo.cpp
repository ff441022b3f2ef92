/*
 * Keeps placed widgets at fractions of the canvas's size. Each placement is remembered, so a
 * resize of the canvas redoes them all, while a layout request from one widget redoes just that
 * one.
 */
#include "ui/lienzo.hpp"

#include <QResizeEvent>

#include "ui/tema.hpp"

namespace zunvela {

void fondo(QWidget* w, std::string_view c) {
    QPalette p = w->palette();
    p.setColor(QPalette::Window, color(c));
    w->setPalette(p);
    // Without this a plain child widget would leave its Window colour unpainted.
    w->setAutoFillBackground(true);
}

Lienzo::Lienzo(QWidget* padre, std::string_view color_fondo)
    : QWidget(padre) {
    fondo(this, color_fondo);
}

void Lienzo::colocar(QWidget* w, double relx, double rely, Ancla ancla) {
    sitios_.push_back({w, relx, rely, ancla});
    recolocar(sitios_.back());
    w->installEventFilter(this);
}

void Lienzo::recolocar(const Sitio& s) {
    s.w->adjustSize();
    const QSize t = s.w->sizeHint().expandedTo(s.w->minimumSizeHint());
    const int x = static_cast<int>(width() * s.relx) - t.width() / 2;
    // The point is the widget's middle or its bottom edge: with height 1000 and rely 0.5, a widget
    // 200 tall starts at 400 for centro, 300 for abajo.
    const int y =
        static_cast<int>(height() * s.rely) - (s.ancla == Ancla::centro ? t.height() / 2 : t.height());
    s.w->setGeometry(x, y, t.width(), t.height());
}

bool Lienzo::eventFilter(QObject* objeto, QEvent* evento) {
    if (evento->type() == QEvent::LayoutRequest)
        for (const Sitio& s : sitios_)
            if (s.w == objeto) {
                recolocar(s);
                break;
            }
    return QWidget::eventFilter(objeto, evento);
}

void Lienzo::resizeEvent(QResizeEvent* e) {
    QWidget::resizeEvent(e);
    for (const Sitio& s : sitios_)
        recolocar(s);
}

} // namespace zunvela
