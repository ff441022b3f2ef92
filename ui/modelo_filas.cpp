#include "ui/modelo_filas.hpp"

#include <QEvent>
#include <QHeaderView>
#include <QLabel>

#include <numeric>
#include <utility>

#include "ui/accesibilidad.hpp"
#include "ui/kit.hpp"

namespace zunvela {

ModeloFilas::ModeloFilas(QStringList cabeceras, QObject* padre)
    : QAbstractTableModel(padre)
    , cabeceras_(std::move(cabeceras)) {}

// Takes the row count before filas is moved away, and drops any earlier filter: three rows give
// visibles_ 0, 1, 2.
void ModeloFilas::rellenar(std::vector<QStringList> filas) {
    std::vector<int> todas(filas.size());
    std::iota(todas.begin(), todas.end(), 0);
    beginResetModel();
    filas_ = std::move(filas);
    visibles_ = std::move(todas);
    endResetModel();
}

// The numbers are not checked, so each must be below total(). With {2, 0}, view row 0 shows
// filas_[2], view row 1 shows filas_[0] and the rest stay hidden.
void ModeloFilas::mostrar(std::vector<int> visibles) {
    beginResetModel();
    visibles_ = std::move(visibles);
    endResetModel();
}

// The row must be below rowCount(); there is no check. The reference holds until the next rellenar
// replaces the rows.
const QStringList& ModeloFilas::fila(int fila) const {
    return filas_[static_cast<std::size_t>(indice_de(fila))];
}

int ModeloFilas::rowCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(visibles_.size());
}

int ModeloFilas::columnCount(const QModelIndex& padre) const {
    return padre.isValid() ? 0 : static_cast<int>(cabeceras_.size());
}

QVariant ModeloFilas::data(const QModelIndex& indice, int rol) const {
    if (!indice.isValid() || indice.row() >= rowCount() || indice.column() >= columnCount())
        return {};
    if (rol == Qt::DisplayRole || rol == Qt::ToolTipRole) {
        const QStringList& f = fila(indice.row());
        // A row may have fewer texts than there are headings; the cells it lacks are shown empty.
        // The tooltip repeats the cell, so text cut off by a narrow column can still be read.
        return indice.column() < f.size() ? f[indice.column()] : QString();
    }
    if (rol == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant ModeloFilas::headerData(int seccion, Qt::Orientation orientacion, int rol) const {
    if (orientacion != Qt::Horizontal || seccion < 0 || seccion >= cabeceras_.size() ||
        rol != Qt::DisplayRole)
        return {};
    return cabeceras_[seccion];
}

namespace {

// A tree view with a centred notice laid over its viewport, visible only while the model has no
// rows.
class ListaFilas : public QTreeView {
public:
    ListaFilas(QWidget* padre, std::function<QString()> vacia)
        : QTreeView(padre)
        , vacia_(std::move(vacia))
        , aviso_(etiqueta(viewport(), QString(), F_N, C_ACERO)) {
        aviso_->setObjectName(QStringLiteral("lbl_lista_vacia"));
        aviso_->setAlignment(Qt::AlignCenter);
        aviso_->setWordWrap(true);
        aviso_->setContentsMargins(20, 20, 20, 20);
        // Clicks and wheel turns over the notice go on to the list beneath it.
        aviso_->setAttribute(Qt::WA_TransparentForMouseEvents);
        aviso_->hide();
    }

    // Checks once at the end as well, because the model may have been filled before it was
    // attached and no reset would then announce its state.
    void setModel(QAbstractItemModel* m) override {
        QTreeView::setModel(m);
        connect(m, &QAbstractItemModel::modelReset, this, [this] { _mirar(); });
        _mirar();
    }

protected:
    bool viewportEvent(QEvent* e) override {
        // The notice is in no layout, so it has to be resized by hand with the viewport.
        if (e->type() == QEvent::Resize)
            aviso_->setGeometry(viewport()->rect());
        return QTreeView::viewportEvent(e);
    }

private:
    void _mirar() {
        const bool vacia = model() && model()->rowCount() == 0;
        // The text is asked for at each reset that leaves no rows, so it can differ between, say,
        // an empty record and a filter with no matches.
        if (vacia)
            aviso_->setText(vacia_ ? vacia_() : QString());
        aviso_->setVisible(vacia);
    }
    std::function<QString()> vacia_;
    QLabel* aviso_;
};

} // namespace

void como_lista_de_filas(QTreeView* t) {
    t->setRootIsDecorated(false);
    t->setItemsExpandable(false);
    // Every row one line high: the view then lays out only the rows on screen, however many there are.
    t->setUniformRowHeights(true);
    t->setAllColumnsShowFocus(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    accesibilidad::sin_trampa(t);
    t->setFrameShape(QFrame::NoFrame);
    t->header()->setStretchLastSection(true);
    t->header()->setSectionsMovable(false);
    t->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    t->setFont(fuente(F_N));
    t->header()->setFont(fuente(F_NB));
}

QTreeView* lista_de_filas(QWidget* padre, ModeloFilas* modelo, const QString& nombre,
                          const QString& accesible, const std::vector<int>& anchos,
                          std::function<QString()> vacia) {
    auto* t = new ListaFilas(padre, std::move(vacia));
    t->setObjectName(nombre);
    t->setAccessibleName(accesible);
    // The view becomes the model's owner and deletes it with itself, so the caller must not share
    // the model with a view that lives longer.
    modelo->setParent(t);
    t->setModel(modelo);
    como_lista_de_filas(t);
    t->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Widths come after setModel, since the header has no sections to resize before it. Columns
    // beyond anchos keep their default width.
    for (std::size_t c = 0; c < anchos.size(); ++c)
        t->setColumnWidth(static_cast<int>(c), anchos[c]);
    return t;
}

} // namespace zunvela
