/*
 * Shows an administrator what one user can reach: a table of the entries visible to that user and
 * a table of the passwords the activity record says they copied. The rows are gathered before any
 * widget is made, so a store error is reported without opening the dialog. The copies are read
 * first, because the date of the newest one goes into the last column of the entries table. One
 * local lambda builds both tables, and the dialog then runs modally over that snapshot.
 */
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crypto/texto.hpp"
#include "store/informe_actividad.hpp"
#include "ui/kit.hpp"
#include "ui/modelo_filas.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

constexpr int ANCHO = 640;

// The texts below say so.
static_assert(LimitesActividad{}.eventos == 10000 && LimitesActividad{}.antiguedad == std::chrono::days(366));

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

// For someone who leaves: every password they could read, and those the record says they copied.
void ZunVela::dlg_alcance(QWidget* padre, const std::string& nombre) {
    if (!alm || !alm->desbloqueado() || !alm->es_admin())
        return;
    std::vector<QStringList> visibles;
    std::vector<QStringList> copias;
    try {
        // The newest copy of each entry, to mark the ones to change first.
        std::map<std::string, std::string> copiada;
        for (const Evento& e : copias_de(alm->actividad().eventos, nombre)) {
            copias.push_back({q(e.nombre), q(e.cuando)});
            // emplace() leaves an existing key alone, so the first date seen for an entry stays.
            // That is the newest only as long as copias_de() lists the newest first.
            copiada.emplace(e.entrada, e.cuando);
        }
        // By name, as the main list shows them.
        std::vector<std::pair<std::string, const EntradaBoveda*>> por_nombre;
        for (const EntradaBoveda* e : alm->entradas_visibles_para(nombre))
            por_nombre.emplace_back(texto::minusculas(texto_de(*e, "nombre")), e);
        // The key is the lower-case name, so "banco" and "Banco" compare equal; the stable sort
        // keeps such pairs in the order the store gave them.
        std::stable_sort(por_nombre.begin(), por_nombre.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        // Rows hold their own texts, so the entry pointers are not needed once this block ends. An
        // entry with no recorded copy gets a blank last cell.
        for (const auto& [clave, e] : por_nombre) {
            const auto c = copiada.find(texto_de(*e, "id"));
            visibles.push_back({q(texto_de(*e, "nombre")), q(texto_de(*e, "usuario")),
                                q(texto_de(*e, "categoria")), c != copiada.end() ? q(c->second) : QString()});
        }
    } catch (const ErrorVisible& e) {
        _fallo(padre, e);
        return;
    }

    const QString quien = q(nombre);
    auto* d = new Dialogo(padre, QStringLiteral("Qué ve «%1»").arg(quien), ANCHO);
    // exec() runs an event loop in which the dialog can be destroyed; this pointer then turns null
    // and deleteLater() is skipped.
    QPointer<Dialogo> guard(d);
    QWidget* cuerpo = d->cuerpo;
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    const auto lista = [&](const char* nombre_lista, const QString& titulo, const QString& accesible,
                           QStringList cabeceras, std::vector<QStringList> filas, std::vector<int> anchos,
                           int alto, const QString& vacia) {
        // The count is read here, before filas is moved into the model.
        QLabel* t = etiqueta(cuerpo, titulo.arg(filas.size()), F_NB, C_BLANCO);
        t->setObjectName(QStringLiteral("lbl_") + QString::fromLatin1(nombre_lista));
        col->addWidget(t, 0, Qt::AlignLeft);
        col->addSpacing(6);
        auto* modelo = new ModeloFilas(std::move(cabeceras), nullptr);
        modelo->rellenar(std::move(filas));
        // The last argument supplies the text for an empty table. It captures vacia by value,
        // since the reference may be dead by the time the table asks for it.
        QTreeView* tabla =
            lista_de_filas(cuerpo, modelo, QStringLiteral("tabla_") + QString::fromLatin1(nombre_lista),
                           accesible, anchos, [vacia] { return vacia; });
        tabla->setFixedHeight(alto);
        // 640 less 26 on both sides leaves 588 pixels.
        tabla->setMinimumWidth(ANCHO - 2 * 26);
        col->addWidget(tabla);
        return tabla;
    };

    QTreeView* t1 = lista("visibles", QStringLiteral("Entradas que puede ver: %1"),
                          QStringLiteral("Entradas que puede ver"),
                          {QStringLiteral("Nombre"), QStringLiteral("Usuario / email"),
                           QStringLiteral("Categoría"), QStringLiteral("Última copia")},
                          std::move(visibles), {150, 170, 110}, 220, QStringLiteral("Ninguna entrada."));
    col->addSpacing(4);
    // The wording depends on the user being looked at, not on the one signed in: an administrator
    // sees every entry, so the three usual grounds for access do not apply.
    col->addWidget(
        etiqueta(cuerpo,
                 alm->es_admin(nombre)
                     ? QStringLiteral("Es administrador: ve todas las entradas. Si deja la oficina, "
                                      "son las contraseñas que conviene cambiar.")
                     : QStringLiteral("Abiertas a todos, las que lo nombran y las que creó. Si deja la "
                                      "oficina, son las contraseñas que conviene cambiar."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);
    col->addSpacing(14);
    QTreeView* t2 = lista("copias", QStringLiteral("Contraseñas que ha copiado: %1"),
                          QStringLiteral("Contraseñas que ha copiado"),
                          {QStringLiteral("Entrada"), QStringLiteral("Cuándo")}, std::move(copias), {300},
                          160, QStringLiteral("Ninguna, según la actividad guardada."));
    col->addSpacing(4);
    col->addWidget(
        etiqueta(cuerpo,
                 QStringLiteral("Según la actividad guardada (los últimos 10 000 sucesos, de un año como "
                                "mucho)."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);

    encadenar_tabulacion({t1, t2});
    t1->setFocus();
    d->exec();
    if (guard)
        guard->deleteLater();
}

} // namespace zunvela
