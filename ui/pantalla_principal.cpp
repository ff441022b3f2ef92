#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <array>
#include <functional>

#include "store/filtro.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/barra_lateral.hpp"
#include "ui/codigo_totp.hpp"
#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/linea_estado.hpp"
#include "ui/mensajes.hpp"
#include "ui/modelo_entradas.hpp"
#include "ui/pantalla_comun.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

constexpr std::array<int, 4> ANCHOS_COLUMNAS{250, 210, 140, 100};
// How far each column may shrink when the list is narrower than the four widths, the name first.
constexpr std::array<int, 4> MINIMOS_COLUMNAS{130, 130, 100, 100};
// How room beyond the four widths is shared, in tenths: mostly to the names, which are the long ones; the
// date keeps its width.
constexpr std::array<int, 3> REPARTO_COLUMNAS{5, 3, 2};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// The entry list. When the keyboard brings the focus in and nothing is selected, the current row (the first
// one if none) becomes selected, so that the keys that act on the selection work at once. The columns fit
// the width, and an empty list says why it is empty.
class ListaEntradas : public QTreeView {
public:
    // aviso_vacio is kept and called each time the list is found empty, not once here, so its text
    // can follow the current filter and search.
    ListaEntradas(QWidget* padre, std::function<QString()> aviso_vacio)
        : QTreeView(padre)
        , aviso_vacio_(std::move(aviso_vacio))
        , vacio_(etiqueta(viewport(), QString(), F_N, C_ACERO)) {
        vacio_->setObjectName(QStringLiteral("lbl_lista_vacia"));
        vacio_->setAlignment(Qt::AlignCenter);
        vacio_->setWordWrap(true);
        vacio_->setContentsMargins(20, 20, 20, 20);
        vacio_->setAttribute(Qt::WA_TransparentForMouseEvents);
        vacio_->hide();
    }

    // Wires the empty notice to the model, so code that changes the rows need not think of it. The
    // model must not be null, as it is the sender of the connections. The last call covers the
    // state at the start, before any signal has come.
    void setModel(QAbstractItemModel* m) override {
        QTreeView::setModel(m);
        connect(m, &QAbstractItemModel::modelReset, this, [this] { _mirar_vacio(); });
        connect(m, &QAbstractItemModel::layoutChanged, this, [this] { _mirar_vacio(); });
        connect(m, &QAbstractItemModel::rowsInserted, this, [this] { _mirar_vacio(); });
        connect(m, &QAbstractItemModel::rowsRemoved, this, [this] { _mirar_vacio(); });
        _mirar_vacio();
    }

protected:
    bool viewportEvent(QEvent* e) override {
        // Columns and label both depend on the viewport's width, which also changes when the
        // vertical scroll bar comes or goes, so the viewport's resize is watched rather than the
        // window's.
        if (e->type() == QEvent::Resize) {
            _ajustar_columnas();
            vacio_->setGeometry(viewport()->rect());
        }
        return QTreeView::viewportEvent(e);
    }

    void focusInEvent(QFocusEvent* e) override {
        QTreeView::focusInEvent(e);
        const Qt::FocusReason r = e->reason();
        // A mouse click picks its own row, and coming back to the window should not select
        // anything, so just these three reasons go on. Code that moves the focus here must pass
        // one of them to get a row selected.
        if (r != Qt::TabFocusReason && r != Qt::BacktabFocusReason && r != Qt::ShortcutFocusReason)
            return;
        // An existing selection is kept. An empty model has no row 0 to select.
        if (!model() || model()->rowCount() == 0 || selectionModel()->hasSelection())
            return;
        // A row can be current without being selected; setCurrentIndex selects it as well.
        setCurrentIndex(currentIndex().isValid() ? currentIndex() : model()->index(0, 0));
    }

private:
    // The first three take their widths, shrunk from the name on while they do not fit and widened by
    // REPARTO_COLUMNAS when there is room; the last one fills the rest, so the selected row reaches the
    // scroll bar and nothing scrolls sideways.
    void _ajustar_columnas() {
        const int ultima = static_cast<int>(ANCHOS_COLUMNAS.size()) - 1;
        int sobra = 0;
        for (int ancho : ANCHOS_COLUMNAS)
            sobra += ancho;
        sobra -= viewport()->width();
        const int holgura = std::max(0, -sobra);
        for (int c = 0; c < ultima; ++c) {
            const auto i = static_cast<std::size_t>(c);
            const int menos = std::clamp(sobra, 0, ANCHOS_COLUMNAS[i] - MINIMOS_COLUMNAS[i]);
            sobra -= menos;
            header()->resizeSection(c, ANCHOS_COLUMNAS[i] - menos + holgura * REPARTO_COLUMNAS[i] / 10);
        }
    }

    void _mirar_vacio() {
        const bool vacia = !model() || model()->rowCount() == 0;
        // The text is asked for before the label is shown, and just when it is needed.
        if (vacia && aviso_vacio_)
            vacio_->setText(aviso_vacio_());
        vacio_->setVisible(vacia);
    }

    std::function<QString()> aviso_vacio_;
    QLabel* vacio_;
};

} // namespace

QWidget* ZunVela::_barra_lateral(QWidget* padre) {
    auto* lateral = new QWidget(padre);
    lateral->setObjectName(QStringLiteral("barra_lateral"));
    fondo(lateral, C_PANEL);
    lateral->setFixedWidth(ANCHO_LATERAL);
    auto* capa = new QVBoxLayout(lateral);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);

    // The word mark: "Zun" and the rest of the name in capitals, side by side so they read as one word.
    auto* marca = new QWidget(lateral);
    marca->setObjectName(QStringLiteral("marca"));
    auto* zun = etiqueta(marca, QStringLiteral("Zun"), F_MARCA, C_ACCENT);
    auto* vela = etiqueta(marca, QStringLiteral("VELA"), F_MARCA, C_BLANCO);
    zun->adjustSize();
    vela->adjustSize();
    zun->move(18, 16);
    vela->move(18 + zun->fontMetrics().horizontalAdvance(zun->text()), 16);
    marca->setFixedHeight(16 + std::max(zun->height(), vela->height()));
    capa->addWidget(marca);

    const std::string usuario = alm->usuario_activo().value_or("");
    QString linea = QStringLiteral("👤 ") + q(usuario);
    admin_pintado_ = alm->es_admin();
    if (*admin_pintado_)
        linea += QStringLiteral("  · admin");
    auto* lbl_usuario = con_margen(etiqueta(lateral, linea, F_PEQ, C_ACERO), 18, 2, 8, 14);
    lbl_usuario->setObjectName(QStringLiteral("lbl_usuario"));
    capa->addWidget(lbl_usuario);

    auto* todas = new ItemLateral(lateral, QStringLiteral("🗄  Todas las entradas"),
                                  !filtro_cat && !en_papelera, [this] { _filtrar(std::nullopt); });
    todas->setObjectName(QStringLiteral("item_todas"));
    capa->addWidget(todas);
    auto* papelera =
        new ItemLateral(lateral, QStringLiteral("🗑  Papelera"), en_papelera, [this] { _ver_papelera(); });
    papelera->setObjectName(QStringLiteral("item_papelera"));
    capa->addWidget(papelera);

    capa->addWidget(
        con_margen(etiqueta(lateral, QStringLiteral("CATEGORÍAS"), F_PEQ, C_ACERO), 18, 12, 8, 2));
    // The categories scroll when the window is too low for all of them: the items below keep their place.
    auto* area_cats = new QScrollArea(lateral);
    area_cats->setObjectName(QStringLiteral("lista_categorias"));
    area_cats->setFrameShape(QFrame::NoFrame);
    area_cats->setFocusPolicy(Qt::NoFocus);
    area_cats->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_cats->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area_cats->setWidgetResizable(true);
    fondo(area_cats->viewport(), C_PANEL);
    auto* cats = new QWidget;
    fondo(cats, C_PANEL);
    auto* capa_cats = new QVBoxLayout(cats);
    capa_cats->setContentsMargins(0, 0, 0, 0);
    capa_cats->setSpacing(0);
    for (const Json& c : alm->boveda()["categorias"]) {
        const std::string nombre = texto_de(c, "nombre");
        const bool actual = !en_papelera && filtro_cat && *filtro_cat == nombre;
        auto filtrar = [this, nombre] {
            _filtrar(nombre);
        };
        auto* fila = new Pulsable(cats, filtrar);
        fila->setObjectName(QStringLiteral("cat_") + q(nombre));
        fondo(fila, C_PANEL);
        auto* capa_fila = new QHBoxLayout(fila);
        capa_fila->setContentsMargins(18, 0, 0, 0);
        capa_fila->setSpacing(0);
        // Category colours come from the vault itself.
        auto* punto = new QLabel(QStringLiteral("●"), fila);
        punto->setFont(fuente(F_PEQ));
        punto->setStyleSheet(QStringLiteral("color: %1;").arg(q(texto_de(c, "color"))));
        punto->setAttribute(Qt::WA_TransparentForMouseEvents);
        capa_fila->addWidget(punto);
        auto* texto = new ItemLateral(fila, q(nombre), actual, filtrar, false);
        texto->setObjectName(QStringLiteral("item_cat_") + q(nombre));
        texto->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; padding: 5px 8px; }")
                                 .arg(qs(actual ? C_CARBON : C_PANEL), qs(actual ? C_ACCENTH : C_PLATA)));
        capa_fila->addWidget(texto, 1);
        capa_cats->addWidget(fila);
    }
    capa_cats->addStretch(1);
    area_cats->setWidget(cats);
    // As high as the rows, less when the window is low; one row at least.
    area_cats->setMaximumHeight(cats->sizeHint().height());
    area_cats->setMinimumHeight(std::min(cats->sizeHint().height(), ModeloEntradas::ALTO_FILA));
    capa->addWidget(area_cats);
    capa->addStretch(1);

    struct Item {
        QString texto;
        const char* nombre;
        std::function<void()> accion;
        bool solo_admin;
    };
    const std::vector<Item> items{
        {QStringLiteral("❤  Salud de contraseñas"), "item_salud", [this] { dlg_salud(); }, false},
        {QStringLiteral("🎲  Generador"), "item_generador", [this] { dlg_generador(); }, false},
        {QStringLiteral("👥  Usuarios y permisos"), "item_usuarios", [this] { dlg_usuarios(); }, true},
        {QStringLiteral("💾  Copia de seguridad"), "item_backup", [this] { dlg_backup(); }, true},
        {QStringLiteral("📜  Actividad"), "item_actividad", [this] { dlg_actividad(); }, true},
        {QStringLiteral("📥  Importar…"), "item_importar", [this] { dlg_importar(); }, false},
        {QStringLiteral("📤  Exportar…"), "item_exportar", [this] { dlg_exportar(); }, false},
        {QStringLiteral("⚙  Ajustes"), "item_ajustes", [this] { dlg_ajustes(); }, false},
        {QStringLiteral("🔒  Bloquear ahora"), "item_bloquear", [this] { bloquear(); }, false},
    };
    const bool admin = alm->es_admin();
    for (const Item& it : items) {
        if (it.solo_admin && !admin)
            continue;
        auto* item = new ItemLateral(lateral, it.texto, false, it.accion);
        item->setObjectName(QString::fromLatin1(it.nombre));
        capa->addWidget(item);
    }
    if (auto* bloquear = lateral->findChild<QWidget*>(QStringLiteral("item_bloquear")))
        bloquear->setToolTip(QStringLiteral("Bloquear ahora (Ctrl+L)"));
    capa->addWidget(con_margen(etiqueta(lateral, qs(WEB_AUTOR), F_PEQ, C_ACERO), 8, 8, 8, 8));
    return lateral;
}

void ZunVela::pantalla_principal() {
    if (en_papelera) {
        pantalla_papelera();
        return;
    }
    const Vista vista = _vista(QStringLiteral("pantalla_principal"));
    QWidget* pantalla = vista.pantalla;
    QWidget* area = vista.area;
    QVBoxLayout* col = vista.col;

    auto* arriba = new QHBoxLayout;
    arriba->setContentsMargins(20, 14, 20, 14);
    arriba->setSpacing(0);
    arriba->addWidget(icono(area, QStringLiteral("🔍"), F_N, C_ACERO));
    arriba->addSpacing(8);
    ent_buscar = entrada(area, std::nullopt, 34);
    ent_buscar->setObjectName(QStringLiteral("ent_buscar"));
    ent_buscar->setAccessibleName(QStringLiteral("Buscar entradas"));
    ent_buscar->setToolTip(QStringLiteral("Buscar (Ctrl+F)"));
    ent_buscar->setTextMargins(0, 4, 0, 4);
    ent_buscar->setText(buscar_var);
    connect(ent_buscar, &QLineEdit::textChanged, this, [this](const QString& t) {
        buscar_var = t;
        _pintar_lista();
    });
    arriba->addWidget(ent_buscar);
    arriba->addStretch(1);
    auto* nueva = boton(area, QStringLiteral("+  Nueva entrada"), [this] { dlg_entrada(); });
    nueva->setObjectName(QStringLiteral("btn_nueva"));
    nueva->setToolTip(QStringLiteral("Nueva entrada (Ctrl+N)"));
    arriba->addWidget(nueva);
    col->addLayout(arriba);

    lbl_titulo = con_margen(etiqueta(area, QString(), F_H, C_BLANCO), 22, 0, 0, 0);
    lbl_titulo->setObjectName(QStringLiteral("lbl_titulo"));
    col->addWidget(lbl_titulo);

    tabla = new ListaEntradas(area, [this] {
        return !filtro_cat && buscar_var.trimmed().isEmpty()
                   ? QStringLiteral("Aún no hay entradas. Pulsa «+ Nueva entrada» para añadir la primera.")
                   : QStringLiteral("Ninguna entrada coincide");
    });
    tabla->setObjectName(QStringLiteral("tabla"));
    tabla->setAccessibleName(QStringLiteral("Entradas"));
    tabla->setAccessibleDescription(QStringLiteral(
        "Intro edita la entrada, Supr la elimina, Ctrl+C copia su contraseña y Ctrl+B su usuario"));
    tabla->setFocusPolicy(Qt::StrongFocus);
    auto* modelo = new ModeloEntradas(tabla);
    tabla->setModel(modelo);
    estilo_lista(tabla);
    tabla->setContextMenuPolicy(Qt::CustomContextMenu);
    tabla->header()->setMinimumSectionSize(MINIMOS_COLUMNAS.back());
    for (int c = 0; c < static_cast<int>(ANCHOS_COLUMNAS.size()); ++c)
        tabla->setColumnWidth(c, ANCHOS_COLUMNAS[static_cast<std::size_t>(c)]);
    connect(tabla, &QTreeView::doubleClicked, this,
            [this](const QModelIndex&) { _accion(QStringLiteral("editar")); });
    connect(tabla, &QTreeView::customContextMenuRequested, this, [this](const QPoint& p) { _menu_ctx(p); });
    QHBoxLayout* abajo = _lista_y_botones(vista, tabla);
    struct Accion {
        QString texto;
        const char* que;
        const char* tipo;
        QString ayuda;
    };
    const std::array<Accion, 5> acciones{{
        {QStringLiteral("📋 Copiar contraseña"), "copiar", "solid",
         QStringLiteral("Copiar la contraseña (Ctrl+C en la lista)")},
        {QStringLiteral("👤 Copiar usuario"), "copiar_usuario", "ghost",
         QStringLiteral("Copiar el usuario (Ctrl+B en la lista)")},
        {QStringLiteral("👁 Ver"), "ver", "ghost", QStringLiteral("Ver los detalles de la entrada")},
        {QStringLiteral("✏ Editar"), "editar", "ghost",
         QStringLiteral("Editar la entrada (Intro en la lista)")},
        {QStringLiteral("🗑 Eliminar"), "borrar", "rojo",
         QStringLiteral("Eliminar la entrada (Supr en la lista)")},
    }};
    std::vector<QWidget*> orden{ent_buscar, nueva, tabla};
    for (const Accion& a : acciones) {
        const QString que = QString::fromLatin1(a.que);
        auto* b = boton(
            area, a.texto, [this, que] { _accion(que); }, a.tipo);
        b->setObjectName(QStringLiteral("btn_") + que);
        b->setToolTip(a.ayuda);
        if (que == QLatin1String("ver"))
            b->setAccessibleName(QStringLiteral("Ver detalles")); // "Ver" alone says little
        abajo->addWidget(b);
        orden.push_back(b);
    }
    abajo->addStretch(1);
    _linea_estado(vista);

    // Keys: the window's own while the focus is anywhere on this screen (a dialog over it has the focus, so
    // they wait), the list's own only while the list has it, so Ctrl+C in the search still copies its text.
    atajo(pantalla, QKeySequence(Qt::CTRL | Qt::Key_F), Qt::WidgetWithChildrenShortcut, [this] {
        if (ent_buscar) {
            ent_buscar->setFocus(Qt::ShortcutFocusReason);
            ent_buscar->selectAll();
        }
    });
    atajo(pantalla, QKeySequence(Qt::CTRL | Qt::Key_N), Qt::WidgetWithChildrenShortcut,
          [this] { dlg_entrada(); });
    const auto accion = [this](const char* que) {
        return [this, que] {
            _accion(QString::fromLatin1(que));
        };
    };
    atajo(tabla, QKeySequence(Qt::Key_Return), Qt::WidgetShortcut, accion("editar"));
    atajo(tabla, QKeySequence(Qt::Key_Enter), Qt::WidgetShortcut, accion("editar"));
    atajo(tabla, QKeySequence(Qt::KeypadModifier | Qt::Key_Enter), Qt::WidgetShortcut, accion("editar"));
    atajo(tabla, QKeySequence(Qt::Key_Delete), Qt::WidgetShortcut, accion("borrar"));
    atajo(tabla, QKeySequence(Qt::CTRL | Qt::Key_C), Qt::WidgetShortcut, accion("copiar"));
    atajo(tabla, QKeySequence(Qt::CTRL | Qt::Key_B), Qt::WidgetShortcut, accion("copiar_usuario"));
    // Anywhere on the screen, so that a code is copied straight from the search's results.
    atajo(pantalla, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T), Qt::WidgetWithChildrenShortcut,
          accion("copiar_codigo"));
    // The menu key, and Shift+F10 as elsewhere, open the context menu on the current row.
    const auto menu_de_la_fila = [this] {
        if (!tabla)
            return;
        const QModelIndex fila = tabla->currentIndex();
        _menu_ctx(fila.isValid() ? tabla->visualRect(fila).center() : QPoint(1, 1));
    };
    atajo(tabla, QKeySequence(Qt::Key_Menu), Qt::WidgetShortcut, menu_de_la_fila);
    atajo(tabla, QKeySequence(Qt::SHIFT | Qt::Key_F10), Qt::WidgetShortcut, menu_de_la_fila);
    // From the search, Down or Enter goes on into the list.
    QPointer<QTreeView> lista = tabla;
    const auto a_la_lista = [lista] {
        if (lista)
            lista->setFocus(Qt::ShortcutFocusReason);
    };
    atajo(ent_buscar, QKeySequence(Qt::Key_Down), Qt::WidgetShortcut, a_la_lista);
    connect(ent_buscar, &QLineEdit::returnPressed, this, a_la_lista);

    // Tab: the search, the list and its buttons, then the sidebar.
    for (QWidget* w : enfocables(vista.lateral))
        orden.push_back(w);
    encadenar_tabulacion(orden);

    _nueva_pantalla(pantalla);
    _pintar_lista();
    _mostrar(vista, ent_buscar);
}

void ZunVela::_filtrar(std::optional<std::string> cat) {
    filtro_cat = std::move(cat);
    en_papelera = false;
    pantalla_principal();
    _a_la_lista();
}

void ZunVela::_a_la_lista() {
    // What was chosen is in the list: the keyboard goes there, not back to the sidebar far from it.
    QTreeView* lista = en_papelera ? tabla_papelera.data() : tabla.data();
    if (lista)
        lista->setFocus(Qt::ShortcutFocusReason);
}

// Returns the search index, built again just when the store's generation has moved on: one built
// at 7 is used until generacion() gives another number. Typing therefore costs a filtering and not
// a new index. alm must be set, as it is not tested here.
const std::shared_ptr<const IndiceBusqueda>& ZunVela::_indice() {
    if (!indice_ || generacion_indice_ != alm->generacion()) {
        indice_.reset(); // the old one is freed before the new one is built
        indice_ = std::make_shared<const IndiceBusqueda>(alm->entradas_visibles());
        generacion_indice_ = alm->generacion();
    }
    return indice_;
}

void ZunVela::_pintar_lista() {
    if (!tabla || !alm || !alm->desbloqueado())
        return;
    auto* modelo = static_cast<ModeloEntradas*>(tabla->model());
    const bool nuevo = !indice_ || generacion_indice_ != alm->generacion();
    const std::shared_ptr<const IndiceBusqueda>& indice = _indice();
    std::vector<std::uint32_t> filas = indice->filtrar(filtro_cat, buscar_var.toStdString());
    const std::size_t n = filas.size();
    // The selected entry stays selected if it is still listed, so the keyboard can go on from it.
    const QModelIndexList antes = tabla->selectionModel()->selectedRows();
    const QString elegida =
        antes.isEmpty() ? QString() : antes.front().data(ModeloEntradas::ROL_ID).toString();
    modelo->mostrar(indice, std::move(filas));
    // The model let go of the old index just now. After a change, what the save and the old index freed
    // lies in holes of the heap that the C library keeps: each save would leave the window larger.
    if (nuevo)
        devolver_memoria_libre();
    if (const int fila = elegida.isEmpty() ? -1 : modelo->fila_de(elegida); fila >= 0)
        tabla->setCurrentIndex(modelo->index(fila, 0));
    if (lbl_titulo)
        accesibilidad::avisar(lbl_titulo,
                              QStringLiteral("%1  ·  %2")
                                  .arg(filtro_cat ? q(*filtro_cat) : QStringLiteral("Todas las entradas"))
                                  .arg(n));
}

// Finds the selected entry in the vault. With nothing selected it says so in the status line; an
// id that the vault no longer has gives nullopt without a message. Callers just need to stop on
// nullopt.
std::optional<EntradaBoveda> ZunVela::_sel() {
    const QModelIndexList filas = tabla ? tabla->selectionModel()->selectedRows() : QModelIndexList();
    if (filas.isEmpty()) {
        estado(QStringLiteral("Selecciona una entrada primero"));
        return std::nullopt;
    }
    // The model supplies the id alone; the entry itself is looked up in the vault each time, so an
    // action works on its present content and not on what the row was painted with.
    const std::string id = filas.front().data(ModeloEntradas::ROL_ID).toString().toStdString();
    for (const EntradaBoveda& e : alm->boveda()["entradas"])
        if (texto_de(e, "id") == id)
            return e;
    return std::nullopt;
}

void ZunVela::_accion(const QString& que) {
    const auto e = _sel();
    if (!e)
        return;
    const QString nombre = q(texto_de(*e, "nombre"));
    if (que == QLatin1String("copiar")) {
        portapapeles_.copiar_anotado(q(texto_de(*e, "password")),
                                     QStringLiteral("Contraseña de «%1» copiada").arg(nombre), *alm,
                                     {.entrada = texto_de(*e, "id"), .nombre = texto_de(*e, "nombre")});
    } else if (que == QLatin1String("copiar_codigo")) {
        copiar_codigo(this, portapapeles_, *alm, *e, [this](const QString& t) { estado(t); });
    } else if (que == QLatin1String("copiar_usuario")) {
        copiar(q(texto_de(*e, "usuario")), QStringLiteral("Usuario de «%1» copiado").arg(nombre));
    } else if (que == QLatin1String("ver")) {
        dlg_ver(*e);
    } else if (que == QLatin1String("editar")) {
        dlg_entrada(*e);
    } else if (que == QLatin1String("borrar")) {
        if (!mensajes::pregunta(
                this,
                QStringLiteral("¿Mover «%1» a la papelera?\nSe eliminará del todo a los 30 días.")
                    .arg(nombre),
                mensajes::Defecto::no))
            return;
        const int fila = tabla->currentIndex().row();
        try {
            alm->borrar_entrada(texto_de(*e, "id"));
        } catch (const ErrorVisible& error) {
            _fallo(this, error);
            return;
        }
        _pintar_lista();
        // The keyboard goes on from the row that took its place, or from the new last one.
        if (tabla && fila >= 0 && tabla->model()->rowCount() > 0) {
            tabla->setCurrentIndex(tabla->model()->index(std::min(fila, tabla->model()->rowCount() - 1), 0));
            tabla->setFocus(Qt::OtherFocusReason);
        }
        estado(QStringLiteral("Entrada eliminada"));
    }
}

void ZunVela::_menu_codigo(QMenu* menu) {
    // Offered for the row only when it keeps a one-time secret.
    const QModelIndexList filas = tabla->selectionModel()->selectedRows();
    if (filas.isEmpty())
        return;
    const std::string id = filas.front().data(ModeloEntradas::ROL_ID).toString().toStdString();
    for (const EntradaBoveda& e : alm->boveda()["entradas"]) {
        if (texto_de(e, "id") != id)
            continue;
        if (tiene_totp(e)) {
            QAction* a = menu->addAction(QStringLiteral("🔢 Copiar código"), this,
                                         [this] { _accion(QStringLiteral("copiar_codigo")); });
            a->setObjectName(QStringLiteral("acc_copiar_codigo"));
            a->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
            a->setShortcutVisibleInContextMenu(true);
        }
        return;
    }
}

void ZunVela::_menu_ctx(const QPoint& pos) {
    if (!tabla)
        return;
    // Below the last row the menu acts on the row selected before.
    const QModelIndex bajo = tabla->indexAt(pos);
    if (bajo.isValid())
        tabla->setCurrentIndex(bajo);
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("menu_ctx"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setTearOffEnabled(false);
    menu->setFont(fuente(F_N));
    const std::array<std::pair<QString, const char*>, 3> primeras{{
        {QStringLiteral("📋 Copiar contraseña"), "copiar"},
        {QStringLiteral("👤 Copiar usuario"), "copiar_usuario"},
        {QStringLiteral("👁 Ver detalles"), "ver"},
    }};
    for (const auto& [texto, que] : primeras) {
        const QString accion = QString::fromLatin1(que);
        menu->addAction(texto, this, [this, accion] { _accion(accion); });
    }
    _menu_codigo(menu);
    menu->addSeparator();
    menu->addAction(QStringLiteral("✏ Editar"), this, [this] { _accion(QStringLiteral("editar")); });
    menu->addAction(QStringLiteral("🗑 Eliminar"), this, [this] { _accion(QStringLiteral("borrar")); });
    menu->popup(tabla->viewport()->mapToGlobal(pos));
}

} // namespace zunvela
