#pragma once
// A screen background whose children sit at fractions of its size, like a column centred at 46% of the
// height.

#include <QWidget>

#include <string_view>
#include <vector>

namespace zunvela {

class Lienzo : public QWidget {
    Q_OBJECT
public:
    enum class Ancla { centro, abajo };
    Lienzo(QWidget* padre, std::string_view fondo);
    // Places `w` (a child of this) with its anchor point at (relx, rely) of this widget's size.
    void colocar(QWidget* w, double relx, double rely, Ancla ancla = Ancla::centro);

protected:
    void resizeEvent(QResizeEvent* e) override;
    // A placed widget whose content changed size (a message set, a line wrapped) is placed again.
    bool eventFilter(QObject* objeto, QEvent* evento) override;

private:
    struct Sitio {
        QWidget* w;
        double relx, rely;
        Ancla ancla;
    };
    void recolocar(const Sitio& s);
    std::vector<Sitio> sitios_;
};

// Paints `w`'s own background in a palette colour.
void fondo(QWidget* w, std::string_view color);

} // namespace zunvela
