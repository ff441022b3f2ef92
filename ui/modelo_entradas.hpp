#pragma once

#include <QAbstractTableModel>

#include <array>
#include <string>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

// The main list's rows: name, user, category and date of each entry, identified by its "id".
// Rows hold copies, so the vault may change under the view without leaving it dangling.
class ModeloEntradas : public QAbstractTableModel {
    Q_OBJECT
public:
    static constexpr int ROL_ID = Qt::UserRole;
    static constexpr int ALTO_FILA = 34;

    using QAbstractTableModel::QAbstractTableModel;

    void rellenar(const std::vector<const EntradaBoveda*>& entradas);
    QString id_en(int fila) const;
    int fila_de(const QString& id) const;

    int rowCount(const QModelIndex& padre = {}) const override;
    int columnCount(const QModelIndex& padre = {}) const override;
    QVariant data(const QModelIndex& indice, int rol) const override;
    QVariant headerData(int seccion, Qt::Orientation orientacion, int rol) const override;

private:
    struct Fila {
        std::string id;
        std::array<std::string, 4> celdas;
    };
    std::vector<Fila> filas_;
};

} // namespace zunvela
