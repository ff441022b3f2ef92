#pragma once
// Rows of text for a read-only list of many rows (the activity record, what one user sees): the view asks
// for the rows on screen only, and filtering swaps a list of row numbers rather than building widgets.

#include <QAbstractTableModel>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <vector>

namespace zunvela {

class ModeloFilas : public QAbstractTableModel {
    Q_OBJECT
public:
    ModeloFilas(QStringList cabeceras, QObject* padre);

    // All rows, every one shown.
    void rellenar(std::vector<QStringList> filas);
    // Only these rows (numbers into what rellenar gave), in this order.
    void mostrar(std::vector<int> visibles);
    int total() const { return static_cast<int>(filas_.size()); }
    // The row shown at `fila`, and its number in what rellenar gave.
    const QStringList& fila(int fila) const;
    int indice_de(int fila) const { return visibles_[static_cast<std::size_t>(fila)]; }

    int rowCount(const QModelIndex& padre = {}) const override;
    int columnCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& indice, int rol) const override;
    QVariant headerData(int seccion, Qt::Orientation orientacion, int rol) const override;

private:
    QStringList cabeceras_;
    std::vector<QStringList> filas_;
    std::vector<int> visibles_;
};

// A tree view made a flat list of whole rows, one line high each, read-only, in the program's fonts.
void como_lista_de_filas(QTreeView* t);

// A read-only list over `modelo`: whole rows selected, no tree, columns `anchos` pixels wide (the last one
// stretches), named `nombre` for tests and `accesible` for assistive technology. Without rows it shows what
// `vacia` says (label "lbl_lista_vacia"), asked again whenever the rows change.
QTreeView* lista_de_filas(QWidget* padre, ModeloFilas* modelo, const QString& nombre,
                          const QString& accesible, const std::vector<int>& anchos,
                          std::function<QString()> vacia);

} // namespace zunvela
