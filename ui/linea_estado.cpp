#include "ui/linea_estado.hpp"

#include <QPainter>

#include "ui/accesibilidad.hpp"
#include "ui/kit.hpp"

namespace zunvela {

LineaEstado::LineaEstado(QWidget* padre)
    : QLabel(padre) {
    setTextFormat(Qt::PlainText);
    setFont(fuente(F_PEQ));
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, color(C_OK));
    setPalette(pal);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    accesibilidad::como_linea_de_estado(this);
}

QString LineaEstado::texto_visible() const {
    const QString todo = text();
    const QFontMetrics fm(font());
    const int ancho = contentsRect().width();
    if (fm.horizontalAdvance(todo) <= ancho)
        return todo;
    const qsizetype abre = todo.indexOf(QChar(0x00AB));
    const qsizetype cierra = abre < 0 ? -1 : todo.indexOf(QChar(0x00BB), abre + 1);
    // Needs at least one character between « and »; a missing mark leaves -1 and fails too.
    if (cierra > abre + 1) {
        const QString antes = todo.left(abre + 1);
        const QString despues = todo.mid(cierra);
        // With 200 pixels, 90 before the quoted part and 60 after leave it 50.
        const int sitio = ancho - fm.horizontalAdvance(antes) - fm.horizontalAdvance(despues);
        if (sitio >= fm.horizontalAdvance(QChar(0x2026)))
            return antes + fm.elidedText(todo.mid(abre + 1, cierra - abre - 1), Qt::ElideRight, sitio) +
                   despues;
    }
    // With no quoted part to shorten, the beginning is cut and the message's end stays visible.
    return fm.elidedText(todo, Qt::ElideLeft, ancho);
}

QSize LineaEstado::sizeHint() const {
    const QMargins m = contentsMargins();
    return {m.left() + m.right(), QFontMetrics(font()).height() + m.top() + m.bottom()};
}

QSize LineaEstado::minimumSizeHint() const {
    return sizeHint();
}

void LineaEstado::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(contentsRect(), static_cast<int>(alignment()), texto_visible());
}

} // namespace zunvela
