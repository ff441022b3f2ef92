/*
 * Serves the entry list to a Qt view by translating each view row, through filas_, into a position
 * in a shared search index, where the cell text is read. A new list arrives through mostrar,
 * either straight from a search or by way of rellenar, which builds an index and shows all of it.
 * The index and the positions belong together and are replaced in one model reset. id_en and
 * fila_de convert between view rows and entry ids, so a selection can be found again after the
 * rows change.
 */
#include "ui/modelo_entradas.hpp"

#include <QSize>

namespace zunvela {

namespace {

// View column to index column. The order must match TITULOS in headerData, or headings and cells
// would disagree.
constexpr std::array<IndiceBusqueda::Columna, 4> COLUMNAS{
    IndiceBusqueda::NOMBRE, IndiceBusqueda::USUARIO, IndiceBusqueda::CATEGORIA, IndiceBusqueda::MODIFICADO};

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

// Every position is listed in index order: three entries give filas 0, 1, 2.
void ModeloEntradas::rellenar(const std::vector<const EntradaBoveda*>& entradas) {
    auto indice = std::make_shared<IndiceBusqueda>(entradas, false);
    std::vector<std::uint32_t> filas(indice->size());
    for (std::uint32_t i = 0; i < filas.size(); ++i)
        filas[i] = i;
    mostrar(std::move(indice), std::move(filas));
}

void ModeloEntradas::mostrar(std::shared_ptr<const IndiceBusqueda> indice, std::vector<std::uint32_t> filas) {
    // Both members change inside the reset, so the view never reads old positions against a new
    // index. Each number in filas must be a valid row of indice, as later reads do not check it.
    beginResetModel();
    indice_ = std::move(indice);
    filas_ = std::move(filas);
    endResetModel();
}

QString ModeloEntradas::id_en(int fila) const {
    if (fila < 0 || fila >= rowCount())
        return {};
    return q(indice_->celda(filas_[static_cast<std::size_t>(fila)], IndiceBusqueda::ID));
}

// A linear search over the shown rows only: an entry that the current search leaves out gives -1,
// as an unknown id does.
int ModeloEntradas::fila_de(const QString& id) const {
    const std::string buscado = id.toStdString();
    for (std::size_t i = 0; i < filas_.size(); ++i)
        if (indice_->celda(filas_[i], IndiceBusqueda::ID) == buscado)
            return static_cast<int>(i);
    return -1;
}

// A valid parent is a cell, and cells of a table have no children, hence 0 here and in
// columnCount.
int ModeloEntradas::rowCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(filas_.size());
}

int ModeloEntradas::columnCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(COLUMNAS.size());
}

QVariant ModeloEntradas::data(const QModelIndex& indice, int rol) const {
    if (!indice.isValid() || indice.row() >= rowCount())
        return {};
    const std::uint32_t f = filas_[static_cast<std::size_t>(indice.row())];
    switch (rol) {
    case Qt::DisplayRole:
        return indice.column() < static_cast<int>(COLUMNAS.size())
                   ? q(indice_->celda(f, COLUMNAS[static_cast<std::size_t>(indice.column())]))
                   : QVariant();
    case ROL_ID:
        return q(indice_->celda(f, IndiceBusqueda::ID));
    case Qt::SizeHintRole:
        // Only the height matters here; column widths are left to the view.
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
