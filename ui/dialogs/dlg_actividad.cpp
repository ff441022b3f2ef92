/*
 * Builds and runs a modal window that lists the stored activity, narrows it by user, type and
 * text, and exports the narrowed list as CSV. The events are read once into a shared Registro, and
 * the table model gets one row per event in the same order. From then on everything works by
 * position: the filter hands the model the positions to show, and the export turns shown rows back
 * into events through those same positions. Reordering either side alone would therefore export
 * the wrong events.
 */
#include <QComboBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crypto/texto.hpp"
#include "store/informe_actividad.hpp"
#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/modelo_filas.hpp"
#include "ui/zunvela.hpp"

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
    c->setAccessibleName(accesible);
    c->setFont(fuente(F_N));
    c->setEditable(false);
    c->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return c;
}

// What the filters look at, taken once: a keystroke in the search then only compares texts.
struct Registro {
    std::vector<Evento> eventos; // newest first
    // Runs parallel to eventos: element i is the lower-cased nombre of event i, so both must keep
    // the same length and order.
    std::vector<std::string> nombres_min;
    std::size_t ilegibles = 0;
};

} // namespace

void ZunVela::dlg_actividad() {
    if (!alm || !alm->desbloqueado() || !alm->es_admin())
        return;
    // Shared because the filter and export lambdas each keep a copy, so the events live as long as
    // the connections and the button that use them.
    auto reg = std::make_shared<Registro>();
    try {
        Actividad a = alm->actividad();
        // Walks the stored list backwards, so events 1, 2, 3 are held as 3, 2, 1. The strings are
        // moved out of a, and only its count of unreadable events is used afterwards.
        reg->eventos.assign(std::make_move_iterator(a.eventos.rbegin()),
                            std::make_move_iterator(a.eventos.rend()));
        reg->ilegibles = a.ilegibles;
    } catch (const ErrorVisible& e) {
        // The dialog does not exist yet at this point, so a failed read leaves nothing to tear
        // down.
        _fallo(this, e);
        return;
    }
    reg->nombres_min.reserve(reg->eventos.size());
    for (const Evento& e : reg->eventos)
        reg->nombres_min.push_back(texto::minusculas(e.nombre));

    auto* d = new Dialogo(this, QStringLiteral("Actividad"), ANCHO);
    QPointer<Dialogo> guard(d);
    QWidget* cuerpo = d->cuerpo;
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
    QComboBox* cmb_usuario =
        desplegable(cuerpo, "cmb_usuario_actividad", QStringLiteral("Filtrar por usuario"));
    cmb_usuario->addItem(QStringLiteral("Todos los usuarios"), QString());
    // The set drops repeated names and sorts them by byte value, so each user who appears in the
    // events is offered once.
    std::set<std::string> usuarios;
    for (const Evento& e : reg->eventos)
        usuarios.insert(e.usuario);
    for (const std::string& u : usuarios)
        cmb_usuario->addItem(q(u), q(u));
    filtros->addWidget(cmb_usuario);

    QComboBox* cmb_tipo = desplegable(cuerpo, "cmb_tipo_actividad", QStringLiteral("Filtrar por tipo"));
    cmb_tipo->addItem(QStringLiteral("Todos los tipos"), QString());
    // The known types come first in their own order. A type found only in the stored events is
    // appended once, so those events can still be picked by type.
    std::vector<std::string> tipos(tipos_de_evento().begin(), tipos_de_evento().end());
    for (const Evento& e : reg->eventos)
        if (std::find(tipos.begin(), tipos.end(), e.tipo) == tipos.end())
            tipos.push_back(e.tipo);
    // The readable name is shown while the raw type travels as item data, which is what the filter
    // compares.
    for (const std::string& t : tipos)
        cmb_tipo->addItem(q(nombre_tipo_evento(t)), q(t));
    filtros->addWidget(cmb_tipo);

    QLineEdit* ent_entrada = entrada(cuerpo, std::nullopt, 24);
    ent_entrada->setObjectName(QStringLiteral("ent_entrada_actividad"));
    ent_entrada->setAccessibleName(QStringLiteral("Filtrar por entrada"));
    ent_entrada->setPlaceholderText(QStringLiteral("🔍  Entrada o usuario…"));
    filtros->addWidget(ent_entrada);
    filtros->addStretch(1);
    QLabel* cuenta = etiqueta(cuerpo, QString(), F_PEQ, C_ACERO);
    cuenta->setObjectName(QStringLiteral("lbl_cuenta_actividad"));
    filtros->addWidget(cuenta);
    col->addLayout(filtros);
    col->addSpacing(8);

    auto* modelo =
        new ModeloFilas({QStringLiteral("Fecha"), QStringLiteral("Usuario"), QStringLiteral("Tipo"),
                         QStringLiteral("Entrada o usuario"), QStringLiteral("Detalle")},
                        nullptr);
    // Row i must describe event i, since the filter and the export both use positions in
    // reg->eventos as row numbers.
    std::vector<QStringList> filas;
    filas.reserve(reg->eventos.size());
    for (const Evento& e : reg->eventos)
        filas.push_back(
            {q(e.cuando), q(e.usuario), q(nombre_tipo_evento(e.tipo)), q(e.nombre), q(e.detalle)});
    modelo->rellenar(std::move(filas));
    // Copied into the lambda so an empty table can tell an empty history from filters that match
    // nothing.
    const bool sin_sucesos = reg->eventos.empty();
    QTreeView* tabla = lista_de_filas(cuerpo, modelo, QStringLiteral("tabla_actividad"),
                                      QStringLiteral("Actividad"), {150, 110, 220, 200}, [sin_sucesos] {
                                          return sin_sucesos
                                                     ? QStringLiteral("Aún no hay actividad guardada.")
                                                     : QStringLiteral("Ningún suceso coincide");
                                      });
    tabla->setFixedHeight(ALTO_LISTA);
    // 900 - 2 * 26 gives a minimum width of 848.
    tabla->setMinimumWidth(ANCHO - 2 * 26);
    col->addWidget(tabla);

    if (reg->ilegibles > 0) {
        col->addSpacing(6);
        QLabel* ilegibles =
            etiqueta(cuerpo,
                     QStringLiteral(
                         "%1 sucesos no se pueden leer: son de antes de restaurar una copia o están dañados.")
                         .arg(reg->ilegibles),
                     F_PEQ, C_WARN);
        ilegibles->setObjectName(QStringLiteral("lbl_ilegibles"));
        col->addWidget(ilegibles, 0, Qt::AlignLeft);
    }

    // An event is listed only if it passes all three filters. The positions are collected in
    // ascending order, which keeps the newest first.
    const auto filtrar = [reg, modelo, cuenta, cmb_usuario, cmb_tipo, ent_entrada] {
        const std::string usuario = cmb_usuario->currentData().toString().toStdString();
        const std::string tipo = cmb_tipo->currentData().toString().toStdString();
        // Prepared like nombres_min, so case does not matter; accents still do: "nandu" does not
        // find "Ñandú". Text made only of spaces trims to empty and filters nothing.
        const std::string buscado = texto::minusculas(texto::recortar(ent_entrada->text().toStdString()));
        std::vector<int> visibles;
        for (std::size_t i = 0; i < reg->eventos.size(); ++i) {
            const Evento& e = reg->eventos[i];
            // Index 0 is the "all" entry and -1 means no selection; both let every event through
            // without looking at the item data.
            if ((cmb_usuario->currentIndex() <= 0 || e.usuario == usuario) &&
                (cmb_tipo->currentIndex() <= 0 || e.tipo == tipo) &&
                (buscado.empty() || reg->nombres_min[i].find(buscado) != std::string::npos))
                visibles.push_back(static_cast<int>(i));
        }
        // The count has to be taken before visibles is moved into the model.
        cuenta->setText(QStringLiteral("%1 de %2 sucesos").arg(visibles.size()).arg(reg->eventos.size()));
        modelo->mostrar(std::move(visibles));
    };
    // Connected only after the lists are filled, because adding the first item already changes the
    // current index. With d as context, the connections end with the dialog.
    connect(cmb_usuario, &QComboBox::currentIndexChanged, d, filtrar);
    connect(cmb_tipo, &QComboBox::currentIndexChanged, d, filtrar);
    connect(ent_entrada, &QLineEdit::textChanged, d, filtrar);
    // First run by hand, to fill in the count and show the full list.
    filtrar();

    // What is listed, as it is listed.
    const auto exportar = [this, guard, reg, modelo] {
        if (!guard || !alm || !alm->desbloqueado())
            return;
        std::string fecha = alm->hoy();
        // A date such as 2031-04-09 becomes 20310409 in the suggested file name.
        std::erase(fecha, '-');
        const QString archivo =
            mensajes::guardar_archivo(guard, QStringLiteral("ZunVELA_actividad_%1.csv").arg(q(fecha)),
                                      QStringLiteral("CSV (*.csv)"), QStringLiteral("csv"));
        // The dialog may have gone while the file chooser was open, so guard is tested again
        // before it is used as a parent. An empty name means there is nothing to write.
        if (archivo.isEmpty() || !guard)
            return;
        std::vector<Evento> listados;
        listados.reserve(static_cast<std::size_t>(modelo->rowCount()));
        // Row f of the filtered list is not event f: with events 2 and 5 showing, row 1 maps to
        // event 5.
        for (int f = 0; f < modelo->rowCount(); ++f)
            listados.push_back(reg->eventos[static_cast<std::size_t>(modelo->indice_de(f))]);
        try {
            escribir_actividad_csv(mensajes::ruta_de(archivo), listados);
        } catch (const ErrorVisible& e) {
            mensajes::error(guard, QString::fromUtf8(e.what()));
            return;
        }
        // Noted only once the file is written. The open list does not gain this event, since reg
        // is not read again.
        alm->anotar({.tipo = std::string(tipo_evento::EXPORTACION),
                     .detalle = std::to_string(listados.size()) + " sucesos de la actividad"});
        mensajes::informacion(guard, QStringLiteral("%1 sucesos exportados.").arg(listados.size()));
    };
    col->addSpacing(12);
    auto* pie = new QHBoxLayout;
    pie->setContentsMargins(0, 0, 0, 0);
    auto* btn_exportar = boton(cuerpo, QStringLiteral("Exportar CSV"), exportar, "ghost");
    btn_exportar->setObjectName(QStringLiteral("btn_exportar_csv"));
    pie->addWidget(btn_exportar);
    pie->addSpacing(12);
    pie->addWidget(etiqueta(cuerpo, QStringLiteral("Guarda lo que se ve en la lista, con estos filtros."),
                            F_PEQ, C_ACERO));
    pie->addStretch(1);
    col->addLayout(pie);

    encadenar_tabulacion({cmb_usuario, cmb_tipo, ent_entrada, tabla, btn_exportar});
    ent_entrada->setFocus();
    d->exec();
    // exec returns when the dialog closes, but the dialog may already have been destroyed
    // meanwhile; the guard is null then and prevents a second deletion.
    if (guard)
        guard->deleteLater();
}

} // namespace zunvela
