#include "ui/dialogs/dlg_importar.hpp"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>

#include <string>

#include <openssl/crypto.h>

#include "store/importacion/formatos.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/mensajes.hpp"
#include "ui/trabajo.hpp"

namespace zunvela {

namespace {

using namespace importacion;

constexpr int FILAS_VISTA = 50;
constexpr int OMITIDAS_VISTA = 8;
// A column's first width at most; the user widens it.
constexpr int ANCHO_COLUMNA = 360;

const std::vector<Formato> FORMATOS_CSV = {
    Formato::chrome,        Formato::firefox,     Formato::safari,      Formato::bitwarden_csv,
    Formato::keepassxc_csv, Formato::zunvela_csv, Formato::csv_generico};
const std::vector<std::pair<char, QString>> DELIMITADORES = {{',', QStringLiteral("Coma ( , )")},
                                                             {';', QStringLiteral("Punto y coma ( ; )")},
                                                             {'\t', QStringLiteral("Tabulador")}};
const std::vector<std::pair<Codificacion, QString>> CODIFICACIONES = {
    {Codificacion::utf8, QStringLiteral("UTF-8")},
    {Codificacion::utf8_bom, QStringLiteral("UTF-8 con BOM")},
    {Codificacion::windows1252, QStringLiteral("Windows-1252 (Excel en español)")},
    {Codificacion::utf16le, QStringLiteral("UTF-16 (texto Unicode de Excel)")},
    {Codificacion::utf16be, QStringLiteral("UTF-16 BE")}};
const std::vector<std::pair<Campo, QString>> CAMPOS_MAPEO = {
    {Campo::nombre, QStringLiteral("Nombre")},       {Campo::usuario, QStringLiteral("Usuario")},
    {Campo::password, QStringLiteral("Contraseña")}, {Campo::url, QStringLiteral("URL")},
    {Campo::notas, QStringLiteral("Notas")},         {Campo::categoria, QStringLiteral("Categoría")}};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Thrown from the progress callback to unwind out of a running leer_importacion(). It does not
// derive from std::exception, so the thread needs a handler of its own for it.
struct Cancelada {};

// Joins the skipped rows into one line, at most OMITIDAS_VISTA of them. With unit "fila", row 12,
// name "Correo" and reason "repetida" it gives "fila 12 (Correo: repetida)"; the name and its
// colon vanish if empty. Ten rows give eight such pieces and "y 2 más".
QString lista_omitidas(const std::vector<Omitida>& omitidas, const std::string& unidad) {
    QStringList partes;
    for (std::size_t i = 0; i < omitidas.size() && i < OMITIDAS_VISTA; ++i) {
        const Omitida& o = omitidas[i];
        partes << QStringLiteral("%1 %2 (%3%4)")
                      .arg(q(unidad))
                      .arg(o.linea)
                      .arg(o.nombre.empty() ? QString() : q(o.nombre) + QStringLiteral(": "))
                      .arg(q(o.motivo));
    }
    if (omitidas.size() > OMITIDAS_VISTA)
        partes << QStringLiteral("y %1 más").arg(omitidas.size() - OMITIDAS_VISTA);
    return partes.join(QStringLiteral(" · "));
}

QString entradas(std::size_t n) {
    return cuantas(n, QStringLiteral("entrada"), QStringLiteral("entradas"));
}

QString contrasenas(std::size_t n) {
    return cuantas(n, QStringLiteral("contraseña nueva"), QStringLiteral("contraseñas nuevas"));
}

QComboBox* desplegable(QWidget* padre, const char* nombre, const QString& accesible) {
    auto* c = new QComboBox(padre);
    c->setObjectName(QString::fromLatin1(nombre));
    c->setAccessibleName(accesible);
    c->setFont(fuente(F_N));
    return c;
}

void poner_combo(QComboBox* c, int valor) {
    const QSignalBlocker bloqueo(c);
    c->setCurrentIndex(std::max(0, c->findData(valor)));
}

} // namespace

QString DlgImportar::filtro() {
    // KeePass databases are shown too, so that choosing one says how to export it instead of an empty folder.
    return QStringLiteral("Exportaciones (*.csv *.txt *.json *.xml *.kdbx);;Todos los archivos (*)");
}

DlgImportar::DlgImportar(QWidget* padre, Almacen& alm, Fallo fallo, AvisoEstado estado,
                         std::function<void()> al_cambiar, const QString& archivo)
    : Dialogo(padre, QStringLiteral("Importar"), 720)
    , alm_(alm)
    , fallo_(std::move(fallo))
    , estado_(std::move(estado))
    , al_cambiar_(std::move(al_cambiar))
    , ruta_(mensajes::ruta_de(archivo)) {
    setObjectName(QStringLiteral("dlg_importar"));
    // The one dialog that is widened: the user checks long names and addresses here.
    layout()->setSizeConstraint(QLayout::SetDefaultConstraint);
    setSizeGripEnabled(true);
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(6);

    QLabel* lbl_archivo = etiqueta(cuerpo, QStringLiteral("Archivo: %1").arg(QFileInfo(archivo).fileName()));
    lbl_archivo->setObjectName(QStringLiteral("lbl_archivo"));
    col->addWidget(lbl_archivo, 0, Qt::AlignLeft);

    // The guesses, which the user may correct.
    auto* opciones = new QGridLayout;
    opciones->setHorizontalSpacing(12);
    opciones->setVerticalSpacing(4);
    cmb_formato_ = desplegable(cuerpo, "cmb_formato", QStringLiteral("Formato"));
    cmb_delim_ = desplegable(cuerpo, "cmb_delimitador", QStringLiteral("Separador"));
    cmb_cod_ = desplegable(cuerpo, "cmb_codificacion", QStringLiteral("Codificación"));
    for (const Formato f : FORMATOS_CSV)
        cmb_formato_->addItem(q(nombre_formato(f)), static_cast<int>(f));
    for (const auto& [c, texto] : DELIMITADORES)
        cmb_delim_->addItem(texto, static_cast<int>(c));
    for (const auto& [c, texto] : CODIFICACIONES)
        cmb_cod_->addItem(texto, static_cast<int>(c));
    int columna = 0;
    for (auto [texto, combo] : {std::pair{QStringLiteral("Formato"), cmb_formato_},
                                {QStringLiteral("Separador"), cmb_delim_},
                                {QStringLiteral("Codificación"), cmb_cod_}}) {
        QLabel* rotulo = etiqueta(cuerpo, texto, F_PEQ, C_ACERO);
        accesibilidad::rotular(rotulo, combo);
        opciones->addWidget(rotulo, 0, columna);
        opciones->addWidget(combo, 1, columna++);
    }
    col->addLayout(opciones);

    // Columns of any other CSV.
    bloque_mapeo_ = new QWidget(cuerpo);
    bloque_mapeo_->setObjectName(QStringLiteral("bloque_mapeo"));
    auto* rejilla_mapeo = new QGridLayout(bloque_mapeo_);
    rejilla_mapeo->setContentsMargins(0, 0, 0, 0);
    rejilla_mapeo->setHorizontalSpacing(8);
    for (std::size_t i = 0; i < CAMPOS_MAPEO.size(); ++i) {
        const auto& [campo, texto] = CAMPOS_MAPEO[i];
        const std::string nombre = "cmb_columna_" + std::to_string(static_cast<int>(campo));
        QComboBox* c = desplegable(bloque_mapeo_, nombre.c_str(), QStringLiteral("Columna de %1").arg(texto));
        QLabel* rotulo = etiqueta(bloque_mapeo_, texto, F_PEQ, C_ACERO);
        accesibilidad::rotular(rotulo, c);
        rejilla_mapeo->addWidget(rotulo, 0, static_cast<int>(i));
        rejilla_mapeo->addWidget(c, 1, static_cast<int>(i));
        cmb_mapeo_.push_back(c);
    }
    bloque_mapeo_->hide();
    col->addWidget(bloque_mapeo_);

    progreso_ = new QProgressBar(cuerpo);
    progreso_->setObjectName(QStringLiteral("progreso"));
    progreso_->setRange(0, 100);
    progreso_->setTextVisible(false);
    progreso_->setFixedHeight(8);
    col->addWidget(progreso_);

    resumen_ = etiqueta(cuerpo, QStringLiteral("Leyendo el archivo…"));
    resumen_->setObjectName(QStringLiteral("lbl_resumen"));
    resumen_->setWordWrap(true);
    col->addWidget(resumen_);

    tabla_vista_ = new QTableWidget(0, 5, cuerpo);
    tabla_vista_->setObjectName(QStringLiteral("tbl_vista"));
    tabla_vista_->setAccessibleName(QStringLiteral("Primeras filas tal como se importarán"));
    tabla_vista_->setHorizontalHeaderLabels({QStringLiteral("Línea"), QStringLiteral("Nombre"),
                                             QStringLiteral("Usuario / email"), QStringLiteral("URL"),
                                             QStringLiteral("Categoría")});
    tabla_vista_->verticalHeader()->hide();
    // Each column as wide as its texts up to a bound, the user's to widen; what is longer loses its middle,
    // so an address keeps both its start and its end, and the tooltip has it whole.
    tabla_vista_->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    tabla_vista_->horizontalHeader()->setStretchLastSection(true);
    tabla_vista_->setTextElideMode(Qt::ElideMiddle);
    tabla_vista_->setWordWrap(false);
    tabla_vista_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabla_vista_->setSelectionMode(QAbstractItemView::NoSelection);
    accesibilidad::sin_trampa(tabla_vista_);
    tabla_vista_->setMinimumHeight(180);
    tabla_vista_->setFont(fuente(F_N));
    tabla_vista_->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; color: %2; border: none; }"
                       "QHeaderView::section { background-color: %3; color: %4; border: none; "
                       "padding: 4px; }")
            .arg(qs(C_PANEL), qs(C_PLATA), qs(C_CARBON), qs(C_ACCENTH)));
    col->addWidget(tabla_vista_, 1);

    omitidas_ = etiqueta(cuerpo, QString(), F_PEQ, C_ACERO);
    omitidas_->setObjectName(QStringLiteral("lbl_omitidas"));
    omitidas_->setWordWrap(true);
    col->addWidget(omitidas_);

    // Rows that match an entry but bring another password: never skipped unseen.
    bloque_cambiadas_ = new QWidget(cuerpo);
    bloque_cambiadas_->setObjectName(QStringLiteral("bloque_cambiadas"));
    auto* col_cambiadas = new QVBoxLayout(bloque_cambiadas_);
    col_cambiadas->setContentsMargins(0, 4, 0, 0);
    col_cambiadas->setSpacing(2);
    cambiadas_ = etiqueta(bloque_cambiadas_, QString(), F_N, C_WARN);
    cambiadas_->setObjectName(QStringLiteral("lbl_cambiadas"));
    cambiadas_->setWordWrap(true);
    col_cambiadas->addWidget(cambiadas_);
    conservar_ =
        new QRadioButton(QStringLiteral("Conservar las dos: se añade como entrada nueva"), bloque_cambiadas_);
    conservar_->setObjectName(QStringLiteral("rad_conservar"));
    renovar_ = new QRadioButton(
        QStringLiteral("Tomar la contraseña nueva: la anterior queda en el historial de la entrada"),
        bloque_cambiadas_);
    renovar_->setObjectName(QStringLiteral("rad_renovar"));
    auto* grupo_cambiadas = new QButtonGroup(this);
    for (QRadioButton* r : {conservar_, renovar_}) {
        r->setFont(fuente(F_N));
        grupo_cambiadas->addButton(r);
        col_cambiadas->addWidget(r, 0, Qt::AlignLeft);
    }
    conservar_->setChecked(true);
    bloque_cambiadas_->hide();
    col->addWidget(bloque_cambiadas_);

    if (alm_.es_admin() && alm_.usuarios().size() > 1) {
        col->addWidget(etiqueta(cuerpo, QStringLiteral("Acceso de las entradas importadas")), 0,
                       Qt::AlignLeft);
        acceso_ = eleccion_acceso(cuerpo, alm_.usuarios(), Json::array());
        col->addWidget(acceso_.bloque);
    } else if (!alm_.es_admin()) {
        col->addWidget(
            etiqueta(cuerpo, QStringLiteral("Las entradas importadas serán solo tuyas."), F_PEQ, C_ACERO), 0,
            Qt::AlignLeft);
    }

    auto* botones = new QHBoxLayout;
    botones->setSpacing(8);
    importar_ = boton(cuerpo, QStringLiteral("Importar"), nullptr, "solid");
    importar_->setObjectName(QStringLiteral("btn_importar"));
    importar_->setEnabled(false);
    QPushButton* cancelar = boton(
        cuerpo, QStringLiteral("Cancelar"), [this] { reject(); }, "ghost");
    cancelar->setObjectName(QStringLiteral("btn_cancelar"));
    botones->addWidget(importar_);
    botones->addWidget(cancelar);
    botones->addStretch(1);
    col->addSpacing(8);
    col->addLayout(botones);

    for (QComboBox* c : {cmb_formato_, cmb_delim_, cmb_cod_})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { cambiar(); });
    for (QComboBox* c : cmb_mapeo_)
        connect(c, &QComboBox::currentIndexChanged, this, [this] { cambiar(); });
    connect(importar_, &QPushButton::clicked, this, [this] { importar(); });
    connect(renovar_, &QRadioButton::toggled, this, [this] { poner_boton(); });

    leer();
}

DlgImportar::~DlgImportar() {
    terminar();
}

void DlgImportar::terminar() {
    detener();
    olvidar_plan();
}

void DlgImportar::olvidar_plan() {
    for (EntradaBoveda& n : plan_.nuevas)
        olvidar(n);
    for (Cambiada& c : plan_.cambiadas)
        olvidar(c.entrada);
    plan_ = {};
}

void DlgImportar::detener() {
    if (cancelada_)
        cancelada_->store(true);
    if (hilo_) {
        hilo_->wait();
        delete hilo_;
        hilo_ = nullptr;
    }
}

void DlgImportar::mostrar(const std::string& error) {
    tabla_vista_->setRowCount(0);
    omitidas_->clear();
    bloque_cambiadas_->hide();
    olvidar_plan();
    if (!error.empty() || !lectura_) {
        accesibilidad::avisar(resumen_, q(error) + QStringLiteral("\nNo se importará nada."));
        resumen_->setStyleSheet(QStringLiteral("color: %1;").arg(qs(C_ROJO)));
        // A refused file has no format, delimiter or encoding to show but what the user chose.
        const std::pair<QComboBox*, bool> elegidos[] = {{cmb_formato_, eleccion_.formato.has_value()},
                                                        {cmb_delim_, eleccion_.delimitador.has_value()},
                                                        {cmb_cod_, eleccion_.codificacion.has_value()}};
        for (const auto& [c, elegido] : elegidos)
            if (!elegido) {
                const QSignalBlocker bloqueo(c);
                c->setCurrentIndex(-1);
            }
        importar_->setText(QStringLiteral("Importar"));
        importar_->setEnabled(false);
        return;
    }
    const Lectura& l = *lectura_;
    const bool csv = l.formato != Formato::bitwarden_json && l.formato != Formato::keepass_xml;
    if (csv) {
        poner_combo(cmb_formato_, static_cast<int>(l.formato));
    } else {
        const QSignalBlocker bloqueo(cmb_formato_);
        if (cmb_formato_->findData(static_cast<int>(l.formato)) < 0)
            cmb_formato_->addItem(q(nombre_formato(l.formato)), static_cast<int>(l.formato));
        cmb_formato_->setCurrentIndex(cmb_formato_->findData(static_cast<int>(l.formato)));
    }
    cmb_formato_->setEnabled(csv);
    cmb_delim_->setEnabled(csv);
    poner_combo(cmb_delim_, static_cast<int>(l.delimitador));
    poner_combo(cmb_cod_, static_cast<int>(l.codificacion));
    bloque_mapeo_->setVisible(l.formato == Formato::csv_generico);
    for (std::size_t i = 0; i < cmb_mapeo_.size(); ++i) {
        QComboBox* c = cmb_mapeo_[i];
        const QSignalBlocker bloqueo(c);
        c->clear();
        c->addItem(QStringLiteral("—"), -1);
        for (std::size_t k = 0; k < l.cabecera.size(); ++k)
            c->addItem(q(l.cabecera[k]), static_cast<int>(k));
        const auto columna = l.mapeo[static_cast<std::size_t>(CAMPOS_MAPEO[i].first)];
        c->setCurrentIndex(columna ? static_cast<int>(*columna) + 1 : 0);
    }

    plan_ = planificar(l.filas, alm_.boveda().at("categorias"), alm_.entradas_visibles(), Json::array({"*"}));
    const Plan& p = plan_;
    resumen_->setStyleSheet(QString());
    accesibilidad::avisar(
        resumen_,
        QStringLiteral("Formato detectado: %1.\nSe añadirán %2 · %3 duplicadas (se omiten) · "
                       "%4 inservibles%5")
            .arg(q(nombre_formato(l.formato)))
            .arg(p.nuevas.size())
            .arg(p.duplicadas.size())
            .arg(p.inutiles.size())
            .arg(p.cambiadas.empty() ? QString()
                                     : QStringLiteral(" · %1 con otra contraseña").arg(p.cambiadas.size())));
    const int filas = static_cast<int>(std::min<std::size_t>(p.nuevas.size(), FILAS_VISTA));
    tabla_vista_->setRowCount(filas);
    for (int r = 0; r < filas; ++r) {
        const EntradaBoveda& n = p.nuevas[static_cast<std::size_t>(r)];
        const QStringList valores = {QString::number(p.lineas[static_cast<std::size_t>(r)]),
                                     q(texto_de(n, "nombre")), q(texto_de(n, "usuario")),
                                     q(texto_de(n, "url")), q(texto_de(n, "categoria"))};
        for (int c = 0; c < valores.size(); ++c) {
            auto* item = new QTableWidgetItem(valores[c]);
            item->setToolTip(valores[c]);
            tabla_vista_->setItem(r, c, item);
        }
    }
    ajustar_columnas();
    QStringList partes;
    if (!p.duplicadas.empty())
        partes << QStringLiteral("Duplicadas: ") + lista_omitidas(p.duplicadas, l.unidad);
    if (!p.inutiles.empty())
        partes << QStringLiteral("Inservibles: ") + lista_omitidas(p.inutiles, l.unidad);
    omitidas_->setText(partes.join(QLatin1Char('\n')));
    if (!p.cambiadas.empty()) {
        std::vector<Omitida> cuales;
        for (const Cambiada& c : p.cambiadas)
            cuales.push_back({c.linea, c.nombre, "ya existe con otra contraseña"});
        cambiadas_->setText((p.cambiadas.size() == 1
                                 ? QStringLiteral("1 fila coincide con una entrada (nombre, usuario y URL) "
                                                  "pero trae otra contraseña: ")
                                 : QStringLiteral("%1 filas coinciden con entradas (nombre, usuario y URL) "
                                                  "pero traen otra contraseña: ")
                                       .arg(p.cambiadas.size())) +
                            lista_omitidas(cuales, l.unidad));
        bloque_cambiadas_->show();
    }
    poner_boton();
}

void DlgImportar::ajustar_columnas() {
    QHeaderView* cabecera = tabla_vista_->horizontalHeader();
    // Measured without the last column's stretch, which would count the free room as its text.
    cabecera->setStretchLastSection(false);
    tabla_vista_->resizeColumnsToContents();
    int necesario = 0;
    for (int c = 0; c < tabla_vista_->columnCount(); ++c) {
        if (c > 0)
            tabla_vista_->setColumnWidth(c, std::min(tabla_vista_->columnWidth(c), ANCHO_COLUMNA));
        necesario += tabla_vista_->columnWidth(c);
    }
    cabecera->setStretchLastSection(true);
    // The dialog widens, within the screen, until the columns fit; the user may widen it further.
    const int falta = necesario - tabla_vista_->viewport()->width();
    if (falta > 0 && isVisible() && screen())
        resize(std::min(width() + falta, screen()->availableGeometry().width()), height());
}

void DlgImportar::poner_boton() {
    if (!lectura_)
        return;
    const std::size_t nuevas = plan_.nuevas.size();
    const std::size_t cambiadas = plan_.cambiadas.size();
    if (renovar_->isChecked() && cambiadas > 0)
        importar_->setText(
            nuevas == 0
                ? QStringLiteral("Tomar %1").arg(contrasenas(cambiadas))
                : QStringLiteral("Importar %1 y tomar %2").arg(entradas(nuevas), contrasenas(cambiadas)));
    else
        importar_->setText(QStringLiteral("Importar %1").arg(entradas(nuevas + cambiadas)));
    importar_->setEnabled(nuevas + cambiadas > 0);
}

void DlgImportar::leer() {
    detener();
    lectura_.reset();
    const int generacion = ++generacion_;
    auto cancelada = std::make_shared<std::atomic<bool>>(false);
    cancelada_ = cancelada;
    importar_->setEnabled(false);
    progreso_->setValue(0);
    progreso_->show();
    resumen_->setStyleSheet(QString());
    resumen_->setText(QStringLiteral("Leyendo el archivo…"));
    const QPointer<QProgressBar> barra(progreso_);
    // Results go through the application object, which outlives any dialog; they are dropped when the
    // dialog is gone or a newer reading has started.
    const auto entregar = [vivo = QPointer<DlgImportar>(this), generacion](std::optional<Lectura> l,
                                                                           std::string error) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [vivo, generacion, l = std::move(l), error = std::move(error)]() mutable {
                if (vivo)
                    vivo->recibir(generacion, std::move(l), error);
            },
            Qt::QueuedConnection);
    };
    hilo_ = QThread::create([ruta = ruta_, eleccion = eleccion_, cancelada, barra, entregar] {
        const auto avance = [&](double hecho) {
            if (cancelada->load())
                throw Cancelada{};
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [barra, hecho] {
                    if (barra)
                        barra->setValue(static_cast<int>(hecho * 100));
                },
                Qt::QueuedConnection);
        };
        try {
            const std::string bytes = leer_origen(ruta);
            entregar(leer_importacion(bytes, eleccion, avance), {});
        } catch (const Cancelada&) {
        } catch (const ErrorVisible& error) {
            entregar(std::nullopt, error.what());
        } catch (const std::exception&) {
            entregar(std::nullopt, "No se pudo leer el archivo");
        }
    });
    hilo_->start();
}

void DlgImportar::recibir(int generacion, std::optional<Lectura> lectura, const std::string& error) {
    if (generacion != generacion_)
        return;
    lectura_ = std::move(lectura);
    progreso_->hide();
    mostrar(error);
}

void DlgImportar::cambiar() {
    Eleccion& el = eleccion_;
    // A box left blank after a refused file is still the reader's to guess.
    if (cmb_formato_->currentIndex() >= 0)
        el.formato = static_cast<Formato>(cmb_formato_->currentData().toInt());
    if (cmb_delim_->currentIndex() >= 0)
        el.delimitador = static_cast<char>(cmb_delim_->currentData().toInt());
    if (cmb_cod_->currentIndex() >= 0)
        el.codificacion = static_cast<Codificacion>(cmb_cod_->currentData().toInt());
    el.mapeo.reset();
    if (el.formato == Formato::csv_generico && lectura_ && lectura_->formato == Formato::csv_generico) {
        Mapeo m{};
        for (std::size_t i = 0; i < cmb_mapeo_.size(); ++i)
            if (const int k = cmb_mapeo_[i]->currentData().toInt(); k >= 0)
                m[static_cast<std::size_t>(CAMPOS_MAPEO[i].first)] = static_cast<std::size_t>(k);
        el.mapeo = m;
    }
    leer();
}

void DlgImportar::importar() {
    if (trabajo::en_curso() || !alm_.desbloqueado() || !lectura_)
        return;
    std::vector<EntradaBoveda> nuevas = plan_.nuevas;
    // The new passwords for entries already there, or those rows as entries of their own.
    std::vector<std::pair<std::string, std::string>> renovadas;
    for (const Cambiada& c : plan_.cambiadas)
        if (renovar_->isChecked())
            renovadas.emplace_back(c.id, texto_de(c.entrada, "password"));
        else
            nuevas.push_back(c.entrada);
    const auto olvidar_copias = [&] {
        for (EntradaBoveda& n : nuevas)
            olvidar(n);
        for (auto& [id, password] : renovadas)
            OPENSSL_cleanse(password.data(), password.size());
    };
    const Json lista = acceso_.acceso(alm_.usuario_activo().value_or(""));
    for (EntradaBoveda& n : nuevas)
        n["acceso"] = lista;
    const std::size_t cuantas = nuevas.size();
    const std::size_t cuantas_renovadas = renovadas.size();
    // Sealing and writing a large vault takes a while: on a thread, the bar moving meanwhile.
    const QPointer<QProgressBar> barra(progreso_);
    const QPointer<QPushButton> boton(importar_);
    const auto en_marcha = [barra, boton](bool si) {
        if (barra) {
            barra->setRange(0, si ? 0 : 100);
            barra->setVisible(si);
        }
        if (boton)
            boton->setEnabled(!si);
    };
    en_marcha(true);
    try {
        trabajo::en_hilo([this, &nuevas, &renovadas] { alm_.importar_entradas(nuevas, renovadas); });
    } catch (const ErrorBovedaAjena& error) {
        olvidar_copias();
        en_marcha(false);
        fallo_(this, error);
        return;
    } catch (const ErrorVisible& error) {
        olvidar_copias();
        en_marcha(false);
        mensajes::error(this, QStringLiteral("No se ha importado nada: la bóveda sigue como estaba.\n%1")
                                  .arg(QString::fromUtf8(error.what())));
        return;
    }
    en_marcha(false);
    olvidar_copias();
    olvidar_plan();
    accept();
    al_cambiar_();
    QString aviso = cuantas == 1 ? QStringLiteral("1 entrada importada y cifrada")
                                 : QStringLiteral("%1 entradas importadas y cifradas").arg(cuantas);
    if (cuantas_renovadas > 0)
        aviso += cuantas_renovadas == 1
                     ? QStringLiteral(" · 1 contraseña nueva tomada")
                     : QStringLiteral(" · %1 contraseñas nuevas tomadas").arg(cuantas_renovadas);
    estado_(aviso);
}

} // namespace zunvela
