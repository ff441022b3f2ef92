#pragma once

#include <QAbstractTableModel>

#include <cstdint>
#include <memory>
#include <vector>

#include "store/indice_busqueda.hpp"

namespace zunvela {

// The main list's rows: name, user, category and date of each entry, identified by its "id".
// Rows are positions in a search index that holds copies, so the vault may change under the view without
// leaving it dangling, and a keystroke only swaps the positions.
class ModeloEntradas : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ROL_ID = Qt::UserRole;
    static constexpr int ALTO_FILA = 34;

    using QAbstractTableModel::QAbstractTableModel;

    void rellenar(const std::vector<const EntradaBoveda*>& entradas);
    void mostrar(std::shared_ptr<const IndiceBusqueda> indice, std::vector<std::uint32_t> filas);
    QString id_en(int fila) const;
    int fila_de(const QString& id) const;

    int rowCount(const QModelIndex& padre = {}) const override;
    int columnCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& indice, int rol) const override;
    QVariant headerData(int seccion, Qt::Orientation orientacion, int rol) const override;

private:
    std::shared_ptr<const IndiceBusqueda> indice_ = std::make_shared<IndiceBusqueda>();
    std::vector<std::uint32_t> filas_;
};

} // namespace zunvela
