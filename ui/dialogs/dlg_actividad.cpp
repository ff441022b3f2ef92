#include "ui/dialogs/dlg_actividad.hpp"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "crypto/texto.hpp"
#include "store/informe_actividad.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/carpeta_guardar.hpp"
#include "ui/mensajes.hpp"
#include "ui/modelo_filas.hpp"

namespace zunvela {

namespace {

constexpr int ANCHO = 900;
constexpr int ALTO_LISTA = 380;

// The texts below say so.
static_assert(LimitesActividad{}.eventos == 10000 && LimitesActividad{}.antiguedad == std::chrono::days(366));

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

QComboBox* desplegable(QWidget* padre, const char* nombre, const QString& accesible) {
    auto* c = new QComboBox(padre);
    c->setObjectName(QString::fromLatin1(nombre));
    accesibilidad::rotular(c, accesible);
    c->setFont(fuente(F_N));
    c->setEditable(false);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

} // namespace

DlgActividad::DlgActividad(QWidget* padre, Almacen& alm, Actividad actividad)
    : Dialogo(padre, QStringLiteral("Actividad"), ANCHO)
    , alm_(alm)
    , eventos_(std::make_move_iterator(actividad.eventos.rbegin()),
               std::make_move_iterator(actividad.eventos.rend()))
    , ilegibles_(actividad.ilegibles) {
    nombres_min_.reserve(eventos_.size());
    for (const Evento& e : eventos_)
        nombres_min_.push_back(texto::minusculas(e.nombre));

    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(
        etiqueta(cuerpo,
                 QStringLiteral("Quién hizo qué en esta bóveda, lo más reciente primero. Se guardan "
                                "los últimos 10 000 sucesos, de un año como mucho."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);
    col->addSpacing(10);

    auto* filtros = new QHBoxLayout;
    filtros->setContentsMargins(0, 0, 0, 0);
    filtros->setSpacing(8);
    cmb_usuario_ = desplegable(cuerpo, "cmb_usuario_actividad", QStringLiteral("Filtrar por usuario"));
    cmb_usuario_->addItem(QStringLiteral("Todos los usuarios"), QString());
    std::set<std::string> usuarios;
    for (const Evento& e : eventos_)
        usuarios.insert(e.usuario);
    std::vector<std::string> por_nombre(usuarios.begin(), usuarios.end());
    texto::ordenar(por_nombre);
    for (const std::string& u : por_nombre)
        cmb_usuario_->addItem(q(u), q(u));
    filtros->addWidget(cmb_usuario_);

    cmb_tipo_ = desplegable(cuerpo, "cmb_tipo_actividad", QStringLiteral("Filtrar por tipo"));
    cmb_tipo_->addItem(QStringLiteral("Todos los tipos"), QString());
    std::vector<std::string> tipos(tipos_de_evento().begin(), tipos_de_evento().end());
    for (const Evento& e : eventos_)
        if (std::find(tipos.begin(), tipos.end(), e.tipo) == tipos.end())
            tipos.push_back(e.tipo);
    for (const std::string& t : tipos)
        cmb_tipo_->addItem(q(nombre_tipo_evento(t)), q(t));
    filtros->addWidget(cmb_tipo_);

    ent_entrada_ = entrada(cuerpo, std::nullopt, 24);
    ent_entrada_->setObjectName(QStringLiteral("ent_entrada_actividad"));
    ent_entrada_->setAccessibleName(QStringLiteral("Filtrar por entrada"));
    ent_entrada_->setPlaceholderText(QStringLiteral("🔍  Entrada o usuario…"));
    filtros->addWidget(ent_entrada_);
    filtros->addStretch(1);
    cuenta_ = etiqueta(cuerpo, QString(), F_PEQ, C_ACERO);
    cuenta_->setObjectName(QStringLiteral("lbl_cuenta_actividad"));
    filtros->addWidget(cuenta_);
    col->addLayout(filtros);
    col->addSpacing(8);

    modelo_ = new ModeloFilas({QStringLiteral("Fecha"), QStringLiteral("Usuario"), QStringLiteral("Tipo"),
                               QStringLiteral("Entrada o usuario"), QStringLiteral("Detalle")},
                              nullptr);
    std::vector<QStringList> filas;
    filas.reserve(eventos_.size());
    for (const Evento& e : eventos_)
        filas.push_back(
            {q(e.cuando), q(e.usuario), q(nombre_tipo_evento(e.tipo)), q(e.nombre), q(detalle_legible(e))});
    modelo_->rellenar(std::move(filas));
    const bool sin_sucesos = eventos_.empty();
    QTreeView* tabla = lista_de_filas(cuerpo, modelo_, QStringLiteral("tabla_actividad"),
                                      QStringLiteral("Actividad"), {150, 110, 220, 200}, [sin_sucesos] {
                                          return sin_sucesos
                                                     ? QStringLiteral("Aún no hay actividad guardada.")
                                                     : QStringLiteral("Ningún suceso coincide");
                                      });
    tabla->setFixedHeight(ALTO_LISTA);
    tabla->setMinimumWidth(ANCHO - 2 * 26);
    col->addWidget(tabla);

    if (!actividad.anomalias.empty()) {
        QString texto =
            QStringLiteral("Faltan sucesos en el registro o hay sucesos repetidos: alguien con acceso a la "
                           "carpeta de datos puede haberlo alterado.");
        for (const Anomalia& a : actividad.anomalias)
            texto += QStringLiteral("\n• ") + q(describir_anomalia(a));
        col->addSpacing(6);
        QLabel* alterado = etiqueta(cuerpo, texto, F_PEQ, C_ROJO);
        alterado->setObjectName(QStringLiteral("lbl_alteraciones"));
        alterado->setWordWrap(true);
        col->addWidget(alterado, 0, Qt::AlignLeft);
    }
    if (ilegibles_ > 0) {
        col->addSpacing(6);
        QLabel* ilegibles =
            etiqueta(cuerpo,
                     QStringLiteral(
                         "%1 sucesos no se pueden leer: son de antes de restaurar una copia o están dañados.")
                         .arg(ilegibles_),
                     F_PEQ, C_WARN);
        ilegibles->setObjectName(QStringLiteral("lbl_ilegibles"));
        col->addWidget(ilegibles, 0, Qt::AlignLeft);
    }

    connect(cmb_usuario_, &QComboBox::currentIndexChanged, this, [this] { filtrar(); });
    connect(cmb_tipo_, &QComboBox::currentIndexChanged, this, [this] { filtrar(); });
    connect(ent_entrada_, &QLineEdit::textChanged, this, [this] { filtrar(); });
    filtrar();

    col->addSpacing(12);
    auto* pie = new QHBoxLayout;
    pie->setContentsMargins(0, 0, 0, 0);
    auto* btn_exportar = boton(
        cuerpo, QStringLiteral("Exportar CSV"), [this] { exportar(); }, "ghost");
    btn_exportar->setObjectName(QStringLiteral("btn_exportar_csv"));
    pie->addWidget(btn_exportar);
    pie->addSpacing(12);
    pie->addWidget(etiqueta(cuerpo, QStringLiteral("Guarda lo que se ve en la lista, con estos filtros."),
                            F_PEQ, C_ACERO));
    pie->addStretch(1);
    col->addLayout(pie);

    encadenar_tabulacion({cmb_usuario_, cmb_tipo_, ent_entrada_, tabla, btn_exportar});
    ent_entrada_->setFocus();
}

void DlgActividad::filtrar() {
    const std::string usuario = cmb_usuario_->currentData().toString().toStdString();
    const std::string tipo = cmb_tipo_->currentData().toString().toStdString();
    const std::string buscado = texto::minusculas(texto::recortar(ent_entrada_->text().toStdString()));
    std::vector<int> visibles;
    for (std::size_t i = 0; i < eventos_.size(); ++i) {
        const Evento& e = eventos_[i];
        if ((cmb_usuario_->currentIndex() <= 0 || e.usuario == usuario) &&
            (cmb_tipo_->currentIndex() <= 0 || e.tipo == tipo) &&
            (buscado.empty() || nombres_min_[i].find(buscado) != std::string::npos))
            visibles.push_back(static_cast<int>(i));
    }
    accesibilidad::avisar(cuenta_,
                          QStringLiteral("%1 de %2 sucesos").arg(visibles.size()).arg(eventos_.size()));
    modelo_->mostrar(std::move(visibles));
}

// What is listed, as it is listed.
void DlgActividad::exportar() {
    const QPointer<DlgActividad> vivo(this);
    if (!alm_.desbloqueado())
        return;
    std::string fecha = alm_.hoy();
    std::erase(fecha, '-');
    const QString archivo = mensajes::guardar_archivo(
        this, ruta_para_guardar(QStringLiteral("ZunVELA_actividad_%1.csv").arg(q(fecha)), alm_.rutas()),
        QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
    if (archivo.isEmpty() || !vivo)
        return;
    std::vector<Evento> listados;
    listados.reserve(static_cast<std::size_t>(modelo_->rowCount()));
    for (int f = 0; f < modelo_->rowCount(); ++f)
        listados.push_back(eventos_[static_cast<std::size_t>(modelo_->indice_de(f))]);
    try {
        escribir_actividad_csv(mensajes::ruta_de(archivo), listados);
    } catch (const ErrorVisible& e) {
        mensajes::error(this, QString::fromUtf8(e.what()));
        return;
    }
    alm_.anotar({.tipo = std::string(tipo_evento::EXPORTACION),
                 .detalle = (cuantas(listados.size(), QStringLiteral("suceso"), QStringLiteral("sucesos")) +
                             QStringLiteral(" de la actividad, CSV"))
                                .toStdString()});
    mensajes::informacion(this, listados.size() == 1
                                    ? QStringLiteral("1 suceso exportado.")
                                    : QStringLiteral("%1 sucesos exportados.").arg(listados.size()));
}

} // namespace zunvela
