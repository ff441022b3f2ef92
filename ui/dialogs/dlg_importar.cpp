// Importing an export of another program: the file is read off the window's thread, the user checks the
// preview (and may correct the guessed format, delimiter, encoding and columns), then every row goes into
// the vault in one change.

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QProgressBar>
#include <QTableWidget>
#include <QThread>
#include <QVBoxLayout>

#include <atomic>
#include <memory>
#include <string>

#include "store/importacion/formatos.hpp"
#include "store/importacion/lectura.hpp"
#include "store/importacion/plan.hpp"
#include "ui/eleccion_acceso.hpp"
#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/modal.hpp"
#include "ui/trabajo.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

using namespace importacion;

const QString FILTRO = QStringLiteral("Exportaciones (*.csv *.txt *.json *.xml);;Todos los archivos (*)");
constexpr int FILAS_VISTA = 50;
constexpr int OMITIDAS_VISTA = 8;

const std::vector<Formato> FORMATOS_CSV = {
    Formato::chrome,        Formato::firefox,     Formato::safari,      Formato::bitwarden_csv,
    Formato::keepassxc_csv, Formato::zunvela_csv, Formato::csv_generico};
const std::vector<std::pair<char, QString>> DELIMITADORES = {{',', QStringLiteral("Coma ( , )")},
                                                             {';', QStringLiteral("Punto y coma ( ; )")},
                                                             {'\t', QStringLiteral("Tabulador")}};
const std::vector<std::pair<Codificacion, QString>> CODIFICACIONES = {
    {Codificacion::utf8, QStringLiteral("UTF-8")},
    {Codificacion::utf8_bom, QStringLiteral("UTF-8 con BOM")},
    {Codificacion::windows1252, QStringLiteral("Windows-1252 (Excel en español)")}};
const std::vector<std::pair<Campo, QString>> CAMPOS_MAPEO = {
    {Campo::nombre, QStringLiteral("Nombre")},       {Campo::usuario, QStringLiteral("Usuario")},
    {Campo::password, QStringLiteral("Contraseña")}, {Campo::url, QStringLiteral("URL")},
    {Campo::notas, QStringLiteral("Notas")},         {Campo::categoria, QStringLiteral("Categoría")}};

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

struct Cancelada {};

// What the dialog and its reading thread share; the thread touches only `cancelada` and the result it
// posts back to the window's thread.
struct Estado {
    std::filesystem::path ruta;
    Eleccion eleccion;
    std::optional<Lectura> lectura;
    Plan plan;
    QThread* hilo = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelada;
    int generacion = 0;

    void detener() {
        if (cancelada)
            cancelada->store(true);
        if (hilo) {
            hilo->wait();
            delete hilo;
            hilo = nullptr;
        }
    }
};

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

QComboBox* desplegable(QWidget* padre, const char* nombre, const QString& accesible) {
    auto* c = new QComboBox(padre);
    c->setObjectName(QString::fromLatin1(nombre));
    c->setAccessibleName(accesible);
    c->setFont(fuente(F_N));
    return c;
}

} // namespace

void ZunVela::dlg_importar() {
    if (!alm || !alm->desbloqueado())
        return;
    const QString archivo = mensajes::abrir_archivo(this, FILTRO);
    if (archivo.isEmpty() || !alm || !alm->desbloqueado())
        return;

    auto estado_ = std::make_shared<Estado>();
    estado_->ruta = mensajes::ruta_de(archivo);

    auto* d = new Dialogo(this, QStringLiteral("Importar"), 720);
    d->setObjectName(QStringLiteral("dlg_importar"));
    QPointer<Dialogo> guard(d);
    QWidget* cuerpo = d->cuerpo;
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
    QComboBox* cmb_formato = desplegable(cuerpo, "cmb_formato", QStringLiteral("Formato"));
    QComboBox* cmb_delim = desplegable(cuerpo, "cmb_delimitador", QStringLiteral("Separador"));
    QComboBox* cmb_cod = desplegable(cuerpo, "cmb_codificacion", QStringLiteral("Codificación"));
    for (const Formato f : FORMATOS_CSV)
        cmb_formato->addItem(q(nombre_formato(f)), static_cast<int>(f));
    for (const auto& [c, texto] : DELIMITADORES)
        cmb_delim->addItem(texto, static_cast<int>(c));
    for (const auto& [c, texto] : CODIFICACIONES)
        cmb_cod->addItem(texto, static_cast<int>(c));
    int columna = 0;
    for (auto [texto, combo] : {std::pair{QStringLiteral("Formato"), cmb_formato},
                                {QStringLiteral("Separador"), cmb_delim},
                                {QStringLiteral("Codificación"), cmb_cod}}) {
        opciones->addWidget(etiqueta(cuerpo, texto, F_PEQ, C_ACERO), 0, columna);
        opciones->addWidget(combo, 1, columna++);
    }
    col->addLayout(opciones);

    // Columns of any other CSV.
    auto* bloque_mapeo = new QWidget(cuerpo);
    bloque_mapeo->setObjectName(QStringLiteral("bloque_mapeo"));
    auto* rejilla_mapeo = new QGridLayout(bloque_mapeo);
    rejilla_mapeo->setContentsMargins(0, 0, 0, 0);
    rejilla_mapeo->setHorizontalSpacing(8);
    std::vector<QComboBox*> cmb_mapeo;
    for (std::size_t i = 0; i < CAMPOS_MAPEO.size(); ++i) {
        const auto& [campo, texto] = CAMPOS_MAPEO[i];
        const std::string nombre = "cmb_columna_" + std::to_string(static_cast<int>(campo));
        QComboBox* c = desplegable(bloque_mapeo, nombre.c_str(), QStringLiteral("Columna de %1").arg(texto));
        rejilla_mapeo->addWidget(etiqueta(bloque_mapeo, texto, F_PEQ, C_ACERO), 0, static_cast<int>(i));
        rejilla_mapeo->addWidget(c, 1, static_cast<int>(i));
        cmb_mapeo.push_back(c);
    }
    bloque_mapeo->hide();
    col->addWidget(bloque_mapeo);

    auto* progreso = new QProgressBar(cuerpo);
    progreso->setObjectName(QStringLiteral("progreso"));
    progreso->setRange(0, 100);
    progreso->setTextVisible(false);
    progreso->setFixedHeight(8);
    col->addWidget(progreso);

    QLabel* resumen = etiqueta(cuerpo, QStringLiteral("Leyendo el archivo…"));
    resumen->setObjectName(QStringLiteral("lbl_resumen"));
    resumen->setWordWrap(true);
    col->addWidget(resumen);

    auto* tabla_vista = new QTableWidget(0, 5, cuerpo);
    tabla_vista->setObjectName(QStringLiteral("tbl_vista"));
    tabla_vista->setAccessibleName(QStringLiteral("Primeras filas tal como se importarán"));
    tabla_vista->setHorizontalHeaderLabels({QStringLiteral("Línea"), QStringLiteral("Nombre"),
                                            QStringLiteral("Usuario / email"), QStringLiteral("URL"),
                                            QStringLiteral("Categoría")});
    tabla_vista->verticalHeader()->hide();
    // The columns share the width; long texts are elided rather than scrolled.
    tabla_vista->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    tabla_vista->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tabla_vista->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabla_vista->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabla_vista->setSelectionMode(QAbstractItemView::NoSelection);
    tabla_vista->setMinimumHeight(180);
    tabla_vista->setFont(fuente(F_N));
    tabla_vista->setStyleSheet(
        QStringLiteral("QTableWidget { background-color: %1; color: %2; border: none; }"
                       "QHeaderView::section { background-color: %3; color: %4; border: none; "
                       "padding: 4px; }")
            .arg(qs(C_PANEL), qs(C_PLATA), qs(C_CARBON), qs(C_ACCENTH)));
    col->addWidget(tabla_vista, 1);

    QLabel* omitidas = etiqueta(cuerpo, QString(), F_PEQ, C_ACERO);
    omitidas->setObjectName(QStringLiteral("lbl_omitidas"));
    omitidas->setWordWrap(true);
    col->addWidget(omitidas);

    // Access for the whole import: an administrator's choice; an ordinary user's entries are their own.
    EleccionAcceso acceso;
    if (alm->es_admin() && alm->usuarios().size() > 1) {
        col->addWidget(etiqueta(cuerpo, QStringLiteral("Acceso de las entradas importadas")), 0,
                       Qt::AlignLeft);
        acceso = eleccion_acceso(cuerpo, alm->usuarios(), Json::array());
        col->addWidget(acceso.bloque);
    } else if (!alm->es_admin()) {
        col->addWidget(
            etiqueta(cuerpo, QStringLiteral("Las entradas importadas serán solo tuyas."), F_PEQ, C_ACERO), 0,
            Qt::AlignLeft);
    }

    auto* botones = new QHBoxLayout;
    botones->setSpacing(8);
    QPushButton* importar = boton(cuerpo, QStringLiteral("Importar"), nullptr, "solid");
    importar->setObjectName(QStringLiteral("btn_importar"));
    importar->setEnabled(false);
    QPushButton* cancelar = boton(
        cuerpo, QStringLiteral("Cancelar"), [d] { d->reject(); }, "ghost");
    cancelar->setObjectName(QStringLiteral("btn_cancelar"));
    botones->addWidget(importar);
    botones->addWidget(cancelar);
    botones->addStretch(1);
    col->addSpacing(8);
    col->addLayout(botones);

    const auto poner_combo = [](QComboBox* c, int valor) {
        const QSignalBlocker bloqueo(c);
        c->setCurrentIndex(std::max(0, c->findData(valor)));
    };

    // Fills the preview from the last reading, against the vault as it is now.
    const auto mostrar = [this, estado_, cmb_formato, cmb_delim, cmb_cod, cmb_mapeo, bloque_mapeo, resumen,
                          tabla_vista, omitidas, importar, poner_combo](const std::string& error) {
        Estado& e = *estado_;
        tabla_vista->setRowCount(0);
        omitidas->clear();
        if (!error.empty() || !e.lectura) {
            resumen->setText(q(error) + QStringLiteral("\nNo se importará nada."));
            resumen->setStyleSheet(QStringLiteral("color: %1;").arg(qs(C_ROJO)));
            importar->setEnabled(false);
            return;
        }
        const Lectura& l = *e.lectura;
        const bool csv = l.formato != Formato::bitwarden_json && l.formato != Formato::keepass_xml;
        if (csv) {
            poner_combo(cmb_formato, static_cast<int>(l.formato));
        } else {
            const QSignalBlocker bloqueo(cmb_formato);
            if (cmb_formato->findData(static_cast<int>(l.formato)) < 0)
                cmb_formato->addItem(q(nombre_formato(l.formato)), static_cast<int>(l.formato));
            cmb_formato->setCurrentIndex(cmb_formato->findData(static_cast<int>(l.formato)));
        }
        cmb_formato->setEnabled(csv);
        cmb_delim->setEnabled(csv);
        poner_combo(cmb_delim, static_cast<int>(l.delimitador));
        poner_combo(cmb_cod, static_cast<int>(l.codificacion));
        bloque_mapeo->setVisible(l.formato == Formato::csv_generico);
        for (std::size_t i = 0; i < cmb_mapeo.size(); ++i) {
            QComboBox* c = cmb_mapeo[i];
            const QSignalBlocker bloqueo(c);
            c->clear();
            c->addItem(QStringLiteral("—"), -1);
            for (std::size_t k = 0; k < l.cabecera.size(); ++k)
                c->addItem(q(l.cabecera[k]), static_cast<int>(k));
            const auto col_ = l.mapeo[static_cast<std::size_t>(CAMPOS_MAPEO[i].first)];
            c->setCurrentIndex(col_ ? static_cast<int>(*col_) + 1 : 0);
        }

        e.plan =
            planificar(l.filas, alm->boveda().at("categorias"), alm->entradas_visibles(), Json::array({"*"}));
        const Plan& p = e.plan;
        resumen->setStyleSheet(QString());
        resumen->setText(
            QStringLiteral("Formato detectado: %1.\nSe añadirán %2 · %3 duplicadas (se omiten) · "
                           "%4 inservibles")
                .arg(q(nombre_formato(l.formato)))
                .arg(p.nuevas.size())
                .arg(p.duplicadas.size())
                .arg(p.inutiles.size()));
        const int filas = static_cast<int>(std::min<std::size_t>(p.nuevas.size(), FILAS_VISTA));
        tabla_vista->setRowCount(filas);
        for (int r = 0; r < filas; ++r) {
            const EntradaBoveda& n = p.nuevas[static_cast<std::size_t>(r)];
            const QStringList valores = {QString::number(p.lineas[static_cast<std::size_t>(r)]),
                                         q(texto_de(n, "nombre")), q(texto_de(n, "usuario")),
                                         q(texto_de(n, "url")), q(texto_de(n, "categoria"))};
            for (int c = 0; c < valores.size(); ++c)
                tabla_vista->setItem(r, c, new QTableWidgetItem(valores[c]));
        }
        QStringList partes;
        if (!p.duplicadas.empty())
            partes << QStringLiteral("Duplicadas: ") + lista_omitidas(p.duplicadas, l.unidad);
        if (!p.inutiles.empty())
            partes << QStringLiteral("Inservibles: ") + lista_omitidas(p.inutiles, l.unidad);
        omitidas->setText(partes.join(QLatin1Char('\n')));
        importar->setText(QStringLiteral("Importar %1 entradas").arg(p.nuevas.size()));
        importar->setEnabled(!p.nuevas.empty());
    };

    // Reads the file again with the current choices, off the window's thread.
    const auto leer = [estado_, guard, progreso, resumen, importar, mostrar] {
        Estado& e = *estado_;
        e.detener();
        e.lectura.reset();
        const int generacion = ++e.generacion;
        auto cancelada = std::make_shared<std::atomic<bool>>(false);
        e.cancelada = cancelada;
        importar->setEnabled(false);
        progreso->setValue(0);
        progreso->show();
        resumen->setStyleSheet(QString());
        resumen->setText(QStringLiteral("Leyendo el archivo…"));
        const QPointer<QProgressBar> barra(progreso);
        // Results go through the application object, which outlives any dialog; they are dropped when the
        // dialog is gone or a newer reading has started.
        const auto entregar = [estado_, guard, generacion, barra, mostrar](std::optional<Lectura> l,
                                                                           std::string error) {
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [estado_, guard, generacion, barra, mostrar, l = std::move(l),
                 error = std::move(error)]() mutable {
                    if (!guard || generacion != estado_->generacion)
                        return;
                    estado_->lectura = std::move(l);
                    if (barra)
                        barra->hide();
                    mostrar(error);
                },
                Qt::QueuedConnection);
        };
        e.hilo = QThread::create([ruta = e.ruta, eleccion = e.eleccion, cancelada, barra, entregar] {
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
        e.hilo->start();
    };

    const auto cambiar = [estado_, cmb_formato, cmb_delim, cmb_cod, cmb_mapeo, leer] {
        Eleccion& el = estado_->eleccion;
        el.formato = static_cast<Formato>(cmb_formato->currentData().toInt());
        el.delimitador = static_cast<char>(cmb_delim->currentData().toInt());
        el.codificacion = static_cast<Codificacion>(cmb_cod->currentData().toInt());
        el.mapeo.reset();
        if (el.formato == Formato::csv_generico && estado_->lectura &&
            estado_->lectura->formato == Formato::csv_generico) {
            Mapeo m{};
            for (std::size_t i = 0; i < cmb_mapeo.size(); ++i)
                if (const int k = cmb_mapeo[i]->currentData().toInt(); k >= 0)
                    m[static_cast<std::size_t>(CAMPOS_MAPEO[i].first)] = static_cast<std::size_t>(k);
            el.mapeo = m;
        }
        leer();
    };
    for (QComboBox* c : {cmb_formato, cmb_delim, cmb_cod})
        connect(c, &QComboBox::currentIndexChanged, d, cambiar);
    for (QComboBox* c : cmb_mapeo)
        connect(c, &QComboBox::currentIndexChanged, d, cambiar);

    connect(importar, &QPushButton::clicked, d, [this, d, estado_, acceso, progreso, importar] {
        if (trabajo::en_curso() || !alm || !alm->desbloqueado() || !estado_->lectura)
            return;
        std::vector<EntradaBoveda>& nuevas = estado_->plan.nuevas;
        const Json lista = acceso.acceso(alm->usuario_activo().value_or(""));
        for (EntradaBoveda& n : nuevas)
            n["acceso"] = lista;
        const std::size_t cuantas = nuevas.size();
        // Sealing and writing a large vault takes a while: on a thread, the bar moving meanwhile.
        const QPointer<QProgressBar> barra(progreso);
        const QPointer<QPushButton> boton(importar);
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
            trabajo::en_hilo([this, &nuevas] { alm->importar_entradas(nuevas); });
        } catch (const ErrorBovedaAjena& error) {
            en_marcha(false);
            _boveda_ajena(error);
            return;
        } catch (const ErrorVisible& error) {
            en_marcha(false);
            mensajes::error(d, QStringLiteral("No se ha importado nada: la bóveda sigue como estaba.\n%1")
                                   .arg(QString::fromUtf8(error.what())));
            return;
        }
        en_marcha(false);
        for (EntradaBoveda& n : nuevas)
            olvidar(n);
        d->accept();
        _pintar_lista();
        estado(QStringLiteral("%1 entradas importadas y cifradas").arg(cuantas));
    });

    leer();
    modal::ejecutar(d);
    estado_->detener();
    for (EntradaBoveda& n : estado_->plan.nuevas)
        olvidar(n);
    if (guard)
        guard->deleteLater();
}

} // namespace zunvela
