// The trash view of the main screen: the deleted entries the active user could see, newest first.
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "crypto/texto.hpp"
#include "store/papelera.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/barra_lateral.hpp"
#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/pantalla_comun.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

// The id sits on the item of column 0, the name. That is also the column whose indexes
// selectedRows() returns, so a selected row can be asked for its id directly.
constexpr int ROL_ID = Qt::UserRole;
// Widths of the first two columns. The third, the deletion time, gets none here.
constexpr std::array<int, 2> ANCHOS{280, 180};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The list, with a line in its middle when it is empty.
class ListaPapelera : public QTreeView {
public:
    explicit ListaPapelera(QWidget* padre)
        : QTreeView(padre)
        , vacio_(etiqueta(viewport(), QStringLiteral("La papelera está vacía"), F_N, C_ACERO)) {
        vacio_->setObjectName(QStringLiteral("lbl_papelera_vacia"));
        vacio_->setAlignment(Qt::AlignCenter);
        vacio_->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Nothing connects this to the model's signals, so whoever changes the rows must call it
    // afterwards, as _pintar_papelera does. A list with no model counts as empty too.
    void mirar_vacio() { vacio_->setVisible(!model() || model()->rowCount() == 0); }

protected:
    // The label is in no layout, so it is stretched over the viewport by hand at each resize to
    // keep its text centred. The event still goes on to QTreeView, which needs it for its own
    // layout.
    bool viewportEvent(QEvent* e) override {
        if (e->type() == QEvent::Resize)
            vacio_->setGeometry(viewport()->rect());
        return QTreeView::viewportEvent(e);
    }

private:
    QLabel* vacio_;
};

// "2024-03-15 12:00:07" without its seconds.
QString sin_segundos(const std::string& cuando) {
    // A full time has 19 characters; the first 16 give "2024-03-15 12:00". A text of 16 or fewer,
    // even an empty one, comes back as it is.
    return q(cuando.size() > 16 ? cuando.substr(0, 16) : cuando);
}

} // namespace

void ZunVela::_ver_papelera() {
    en_papelera = true;
    pantalla_principal();
    _a_la_lista();
}

void ZunVela::pantalla_papelera() {
    const Vista vista = _vista(QStringLiteral("pantalla_papelera"));
    QWidget* area = vista.area;
    QVBoxLayout* col = vista.col;

    lbl_titulo = con_margen(etiqueta(area, QString(), F_H, C_BLANCO), 22, 18, 0, 2);
    lbl_titulo->setObjectName(QStringLiteral("lbl_titulo"));
    col->addWidget(lbl_titulo);
    auto* aviso =
        con_margen(etiqueta(area,
                            QStringLiteral("Lo que lleva 30 días en la papelera se elimina del todo "
                                           "con el siguiente cambio de la bóveda."),
                            F_PEQ, C_ACERO),
                   22, 0, 20, 0);
    aviso->setObjectName(QStringLiteral("lbl_aviso_papelera"));
    aviso->setWordWrap(true);
    col->addWidget(aviso);

    auto* lista = new ListaPapelera(area);
    tabla_papelera = lista;
    lista->setObjectName(QStringLiteral("tabla_papelera"));
    lista->setAccessibleName(QStringLiteral("Papelera"));
    lista->setFocusPolicy(Qt::StrongFocus);
    auto* modelo = new QStandardItemModel(0, 3, lista);
    modelo->setHorizontalHeaderLabels(
        {QStringLiteral("Nombre"), QStringLiteral("Borrada por"), QStringLiteral("Borrada el")});
    lista->setModel(modelo);
    estilo_lista(lista);
    for (int c = 0; c < static_cast<int>(ANCHOS.size()); ++c)
        lista->setColumnWidth(c, ANCHOS[static_cast<std::size_t>(c)]);
    QHBoxLayout* abajo = _lista_y_botones(vista, lista);
    struct Accion {
        QString texto;
        const char* que;
        const char* tipo;
        bool solo_admin;
    };
    const std::array<Accion, 3> acciones{{
        {QStringLiteral("♻ Restaurar"), "restaurar", "solid", false},
        {QStringLiteral("✖ Eliminar definitivamente"), "eliminar_definitivamente", "rojo", true},
        {QStringLiteral("🗑 Vaciar papelera"), "vaciar_papelera", "rojo", true},
    }};
    std::vector<QWidget*> orden{lista};
    for (const Accion& a : acciones) {
        if (a.solo_admin && !alm->es_admin())
            continue;
        const QString que = QString::fromLatin1(a.que);
        auto* b = boton(
            area, a.texto, [this, que] { _accion_papelera(que); }, a.tipo);
        b->setObjectName(QStringLiteral("btn_") + que);
        abajo->addWidget(b);
        orden.push_back(b);
    }
    abajo->addStretch(1);
    _linea_estado(vista);

    // Enter restores, as it opens an entry in the list; Delete is for administrators only.
    const auto restaurar = [this] {
        _accion_papelera(QStringLiteral("restaurar"));
    };
    for (const QKeySequence& tecla : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter),
                                      QKeySequence(Qt::KeypadModifier | Qt::Key_Enter)})
        atajo(lista, tecla, Qt::WidgetShortcut, restaurar);
    if (alm->es_admin())
        atajo(lista, QKeySequence(Qt::Key_Delete), Qt::WidgetShortcut,
              [this] { _accion_papelera(QStringLiteral("eliminar_definitivamente")); });
    lista->setAccessibleDescription(
        alm->es_admin() ? QStringLiteral("Intro restaura la entrada y Supr la elimina para siempre")
                        : QStringLiteral("Intro restaura la entrada"));
    for (QWidget* w : enfocables(vista.lateral))
        orden.push_back(w);
    encadenar_tabulacion(orden);

    _nueva_pantalla(vista.pantalla);
    _pintar_papelera();
    _mostrar(vista, lista);
}

void ZunVela::_pintar_papelera() {
    if (!tabla_papelera || !alm || !alm->desbloqueado())
        return;
    auto* modelo = static_cast<QStandardItemModel*>(tabla_papelera->model());
    const QModelIndexList antes = tabla_papelera->selectionModel()->selectedRows();
    const QString elegida = antes.isEmpty() ? QString() : antes.front().data(ROL_ID).toString();
    std::vector<const Json*> items;
    {
        // The latest deleted first (the times sort as texts); those deleted at once by name, as in the list.
        std::vector<std::pair<std::string, const Json*>> por_clave;
        for (const Json* item : alm->papelera_visible())
            por_clave.emplace_back(texto::clave_orden(texto_de((*item)["entrada"], "nombre")), item);
        std::stable_sort(por_clave.begin(), por_clave.end(), [](const auto& a, const auto& b) {
            const std::string& ta = texto_de(*a.second, "borrado_el");
            const std::string& tb = texto_de(*b.second, "borrado_el");
            return ta != tb ? ta > tb : a.first < b.first;
        });
        for (const auto& [clave, item] : por_clave)
            items.push_back(item);
    }
    modelo->removeRows(0, modelo->rowCount());
    int fila_elegida = -1;
    for (const Json* item : items) {
        const Json& e = (*item)["entrada"];
        const QString id = q(texto_de(e, "id"));
        auto* nombre = new QStandardItem(q(texto_de(e, "nombre")));
        nombre->setData(id, ROL_ID);
        if (id == elegida)
            fila_elegida = modelo->rowCount();
        modelo->appendRow({nombre, new QStandardItem(q(texto_de(*item, "borrado_por"))),
                           new QStandardItem(sin_segundos(texto_de(*item, "borrado_el")))});
    }
    if (fila_elegida >= 0)
        tabla_papelera->setCurrentIndex(modelo->index(fila_elegida, 0));
    static_cast<ListaPapelera*>(tabla_papelera.data())->mirar_vacio();
    if (lbl_titulo)
        accesibilidad::avisar(lbl_titulo, QStringLiteral("Papelera  ·  %1").arg(items.size()));
}

void ZunVela::_accion_papelera(const QString& que) {
    if (!tabla_papelera || !alm || !alm->desbloqueado())
        return;
    const bool vaciar = que == QLatin1String("vaciar_papelera");
    if (que != QLatin1String("restaurar") && !alm->es_admin())
        return;
    std::string id;
    QString nombre;
    if (!vaciar) {
        const QModelIndexList filas = tabla_papelera->selectionModel()->selectedRows();
        if (filas.isEmpty()) {
            estado(QStringLiteral("Selecciona una entrada primero"));
            return;
        }
        id = filas.front().data(ROL_ID).toString().toStdString();
        nombre = filas.front().data().toString();
    }
    QString hecho;
    try {
        if (que == QLatin1String("restaurar")) {
            hecho = alm->restaurar_entrada(id) ? QStringLiteral("Entrada restaurada")
                                               : QStringLiteral("La entrada ya no está en la papelera");
        } else if (vaciar) {
            const std::size_t n = alm->papelera_visible().size();
            if (n == 0) {
                estado(QStringLiteral("La papelera ya está vacía"));
                return;
            }
            if (!mensajes::pregunta(
                    this,
                    QStringLiteral("¿Vaciar la papelera?\nSe %1 para siempre %2. "
                                   "Esta acción no se puede deshacer.")
                        .arg(n == 1 ? QStringLiteral("eliminará") : QStringLiteral("eliminarán"),
                             cuantas(n, QStringLiteral("entrada"), QStringLiteral("entradas"))),
                    mensajes::Defecto::no))
                return;
            alm->vaciar_papelera();
            hecho = QStringLiteral("Papelera vaciada");
        } else {
            if (!mensajes::pregunta(this,
                                    QStringLiteral("¿Eliminar «%1» para siempre?\n"
                                                   "Esta acción no se puede deshacer.")
                                        .arg(nombre),
                                    mensajes::Defecto::no))
                return;
            alm->eliminar_definitivamente(id);
            hecho = QStringLiteral("Entrada eliminada definitivamente");
        }
    } catch (const ErrorVisible& error) {
        _fallo(this, error);
        return;
    }
    _pintar_papelera();
    estado(hecho);
}

} // namespace zunvela
