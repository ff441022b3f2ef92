#include "ui/modelo_entradas.hpp"

#include <QSize>

namespace zunvela {

namespace {

constexpr std::array<const char*, 4> MIEMBROS{"nombre", "usuario", "categoria", "modificado"};

} // namespace

void ModeloEntradas::rellenar(const std::vector<const EntradaBoveda*>& entradas) {
    beginResetModel();
    filas_.clear();
    filas_.reserve(entradas.size());
    for (const EntradaBoveda* e : entradas) {
        Fila f{texto_de(*e, "id"), {}};
        for (std::size_t c = 0; c < MIEMBROS.size(); ++c)
            f.celdas[c] = texto_de(*e, MIEMBROS[c]);
        filas_.push_back(std::move(f));
    }
    endResetModel();
}

QString ModeloEntradas::id_en(int fila) const {
    if (fila < 0 || fila >= rowCount())
        return {};
    return QString::fromStdString(filas_[static_cast<std::size_t>(fila)].id);
}

int ModeloEntradas::fila_de(const QString& id) const {
    const std::string buscado = id.toStdString();
    for (std::size_t i = 0; i < filas_.size(); ++i)
        if (filas_[i].id == buscado)
            return static_cast<int>(i);
    return -1;
}

int ModeloEntradas::rowCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(filas_.size());
}

int ModeloEntradas::columnCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(MIEMBROS.size());
}

QVariant ModeloEntradas::data(const QModelIndex& indice, int rol) const {
    if (!indice.isValid() || indice.row() >= rowCount())
        return {};
    const Fila& f = filas_[static_cast<std::size_t>(indice.row())];
    switch (rol) {
    case Qt::DisplayRole:
        return QString::fromStdString(f.celdas[static_cast<std::size_t>(indice.column())]);
    case ROL_ID:
        return QString::fromStdString(f.id);
    case Qt::SizeHintRole:
        return QSize(0, ALTO_FILA);
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ModeloEntradas::headerData(int seccion, Qt::Orientation orientacion, int rol) const {
    static const std::array<QString, 4> TITULOS{QStringLiteral("Nombre"), QStringLiteral("Usuario / email"),
                                                QStringLiteral("Categoría"), QStringLiteral("Modificada")};
    if (orientacion != Qt::Horizontal || seccion < 0 || seccion >= static_cast<int>(TITULOS.size()))
        return {};
    if (rol == Qt::DisplayRole)
        return TITULOS[static_cast<std::size_t>(seccion)];
    if (rol == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

} // namespace zunvela
