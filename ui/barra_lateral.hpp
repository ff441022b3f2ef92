#pragma once

#include <QLabel>

#include <functional>
#include <string_view>

#include "ui/kit.hpp"

namespace zunvela {

// A clickable full-width sidebar row: highlighted or not, with the hover rule of the sidebar items. Tab
// reaches it and Space or Enter runs it; a bar in the accent colour on its left shows the focus.
class ItemLateral : public QLabel, public Activable {
public:
    ItemLateral(QWidget* padre, const QString& texto, bool resaltado, std::function<void()> accion,
                bool con_hover = true);
    bool resaltado() const { return resaltado_; }
    void activar() override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    struct Medidas {
        QSize hint;
        QSize minimo;
    };
    Medidas medidas() const;
    void pintar(std::string_view fondo);
    bool resaltado_;
    bool con_hover_;
    std::function<void()> accion_;
};

// Any widget that runs an action when pressed with the mouse.
class Pulsable : public QWidget {
public:
    Pulsable(QWidget* padre, std::function<void()> accion);

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    std::function<void()> accion_;
};

} // namespace zunvela
