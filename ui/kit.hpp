#pragma once
// The reusable widgets every screen and dialog is built from.

#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/tema.hpp"

namespace zunvela {

// A label or panel that works as a button: pressed with the mouse, with Space or Enter when focused, or by
// assistive technology through its press action.
class Activable {
public:
    virtual ~Activable() = default;
    virtual void activar() = 0;
};

// A text without the icons and arrows around it ("📋 Copiar contraseña" -> "Copiar contraseña"), for
// accessible names; a text of icons only gives "".
QString nombre_accesible(const QString& texto);

// The widgets under `raiz` that Tab can reach, in the order they were added to their parents.
std::vector<QWidget*> enfocables(QWidget* raiz);
// Tab goes through `orden` in that order.
void encadenar_tabulacion(const std::vector<QWidget*>& orden);

// Flat button; `tipo` "solid", "ghost" or "rojo" (anything else is "solid"). `ancho` in characters.
// Enter presses it when it has the focus, as Space does; its accessible name is its text without the icons.
QPushButton* boton(QWidget* padre, const QString& texto, std::function<void()> cmd,
                   std::string_view tipo = "solid", std::optional<int> ancho = std::nullopt,
                   DefFuente font = F_NB);

// A ghost button on a row of its own background (C_CARBON) gets an edge, or it would read as plain text.
void con_borde(QPushButton* b);

class Portapapeles;

// Whatever a password input, shown or masked, puts on the clipboard (keys, context menu) goes through
// `copia` and nowhere else (without it, nowhere), and its text never stays in the primary selection.
void proteger_copia(QLineEdit* e, Portapapeles* copia);
// The same with a copy of the caller's own, such as one that also records which entry's password it was.
// Installed over an earlier protection, it takes its place.
void proteger_copia(QLineEdit* e, std::function<void(const QString&)> copiar);

// Flat single-line input `ancho` characters wide; with `mostrar`, every character is shown as that mask and
// its text is kept from assistive technology (see ui/accesibilidad.hpp) and from the clipboard.
QLineEdit* entrada(QWidget* padre, std::optional<QChar> mostrar = std::nullopt, int ancho = 28,
                   DefFuente font = F_N);

struct EntradaOjo {
    QFrame* marco;
    QLineEdit* entrada;
    QLabel* ojo;
};
// Password input masked with "•" and an eye that toggles the mask; Ctrl+H in the input toggles it too. Shown
// in clear, its text is copied by `copia`.
EntradaOjo entrada_ojo(QWidget* padre, Portapapeles& copia, int ancho = 24, DefFuente font = F_N);

// While masked, `e` shows ten bullets whatever its length: in a list of old passwords the number of bullets
// would tell how long each one is.
void mascara_fija(QLineEdit* e);

// A count with its noun in the right number: "1 entrada", "3 entradas".
QString cuantas(std::size_t n, const QString& una, const QString& varias);

// Text label; without `bg` it takes the parent's background.
QLabel* etiqueta(QWidget* padre, const QString& texto, DefFuente font = F_N, std::string_view fg = C_PLATA,
                 std::optional<std::string_view> bg = std::nullopt);

// An icon drawn in one colour of the palette: the emoji's own colours become shades of `fg` (the label's
// WindowText colour, so changing that recolours it). text() stays the emoji.
QLabel* icono(QWidget* padre, const QString& texto, DefFuente font, std::string_view fg);
// Draws `texto` as icono() does, in `tinta`, inside `r`.
void pintar_tenido(QPainter& p, const QRect& r, int alineacion, const QString& texto, const QColor& tinta);

// A 1-pixel separator line in C_CARBON2.
QWidget* separador(QWidget* padre);

// Puts `w` in a grid cell spanning `cols` columns, with that cell's own padding: the forms' gaps differ cell
// by cell.
void poner_en_rejilla(QGridLayout* rejilla, QWidget* w, int fila, int col, int cols, QMargins margen,
                      Qt::Alignment alineacion = {});

// Strength bar: a track `ancho` x 6 pixels and the level's label beside it.
class Medidor : public QFrame {
    Q_OBJECT
public:
    explicit Medidor(QWidget* padre, int ancho = 220);
    void actualizar(const QString& pwd);
    int puntos() const { return puntos_; }
    int ancho_barra() const;
    QString color_nivel() const { return color_; }
    QLabel* etiqueta_nivel() const { return etiqueta_; }

private:
    class Pista;
    Pista* pista_;
    QLabel* etiqueta_;
    int ancho_;
    int puntos_ = 0;
    QString color_;
};

// Modal dialog with the header strip; content goes into `cuerpo`. Placed over `padre` when shown.
class Dialogo : public QDialog {
    Q_OBJECT
public:
    Dialogo(QWidget* padre, const QString& titulo, int ancho = 460);
    QWidget* cuerpo;
    // The position the placement rule gives for the current size over `padre`.
    QPoint posicion() const;

protected:
    void showEvent(QShowEvent* e) override;

private:
    // Run through modal::ejecutar, which counts the program's modal loops.
    using QDialog::exec;
    QWidget* padre_;
    int ancho_;
};

} // namespace zunvela
