#pragma once

#include <QLabel>

namespace zunvela {

// The main screen's status line. Its text stays whole in text(); what does not fit is cut from the name
// between «» first, so a copy notice always keeps its countdown, and only then from the start.
class LineaEstado : public QLabel {
public:
    explicit LineaEstado(QWidget* padre);
    // What is drawn at the current width.
    QString texto_visible() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* e) override;
};

} // namespace zunvela
