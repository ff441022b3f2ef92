#include "ui/dialogs/dlg_alcance.hpp"

#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "crypto/texto.hpp"
#include "store/informe_actividad.hpp"
#include "ui/modal.hpp"
#include "ui/modelo_filas.hpp"

namespace zunvela {

namespace {

constexpr int ANCHO = 640;

// The texts below say so.
static_assert(LimitesActividad{}.eventos == 10000 && LimitesActividad{}.antiguedad == std::chrono::days(366));

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

} // namespace

AlcanceUsuario alcance_de(Almacen& alm, const std::string& nombre) {
    AlcanceUsuario a;
    // The newest copy of each entry, to mark the ones to change first.
    std::map<std::string, std::string> copiada;
    for (const Evento& e : copias_de(alm.actividad().eventos, nombre)) {
        a.copias.push_back({q(e.nombre), q(e.cuando)});
        copiada.emplace(e.entrada, e.cuando);
    }
    // By name, as the main list shows them.
    std::vector<std::pair<std::string, const EntradaBoveda*>> por_nombre;
    for (const EntradaBoveda* e : alm.entradas_visibles_para(nombre))
        por_nombre.emplace_back(texto::clave_orden(texto_de(*e, "nombre")), e);
    std::stable_sort(por_nombre.begin(), por_nombre.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [clave, e] : por_nombre) {
        const auto c = copiada.find(texto_de(*e, "id"));
        a.visibles.push_back({q(texto_de(*e, "nombre")), q(texto_de(*e, "usuario")),
                              q(texto_de(*e, "categoria")), c != copiada.end() ? q(c->second) : QString()});
    }
    return a;
}

DlgAlcance::DlgAlcance(QWidget* padre, const Almacen& alm, const std::string& nombre, AlcanceUsuario alcance)
    : Dialogo(padre, QStringLiteral("Qué ve «%1»").arg(q(nombre)), ANCHO) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    const auto lista = [&](const char* nombre_lista, const QString& titulo, const QString& accesible,
                           QStringList cabeceras, std::vector<QStringList> filas, std::vector<int> anchos,
                           int alto, const QString& vacia) {
        QLabel* t = etiqueta(cuerpo, titulo.arg(filas.size()), F_NB, C_BLANCO);
        t->setObjectName(QStringLiteral("lbl_") + QString::fromLatin1(nombre_lista));
        col->addWidget(t, 0, Qt::AlignLeft);
        col->addSpacing(6);
        auto* modelo = new ModeloFilas(std::move(cabeceras), nullptr);
        modelo->rellenar(std::move(filas));
        QTreeView* tabla =
            lista_de_filas(cuerpo, modelo, QStringLiteral("tabla_") + QString::fromLatin1(nombre_lista),
                           accesible, anchos, [vacia] { return vacia; });
        tabla->setFixedHeight(alto);
        tabla->setMinimumWidth(ANCHO - 2 * 26);
        col->addWidget(tabla);
        return tabla;
    };

    QTreeView* t1 = lista(
        "visibles", QStringLiteral("Entradas que puede ver: %1"), QStringLiteral("Entradas que puede ver"),
        {QStringLiteral("Nombre"), QStringLiteral("Usuario / email"), QStringLiteral("Categoría"),
         QStringLiteral("Última copia")},
        std::move(alcance.visibles), {150, 170, 110}, 220, QStringLiteral("Ninguna entrada."));
    col->addSpacing(4);
    col->addWidget(
        etiqueta(cuerpo,
                 alm.es_admin(nombre)
                     ? QStringLiteral("Es administrador: ve todas las entradas. Si deja la oficina, "
                                      "son las contraseñas que conviene cambiar.")
                     : QStringLiteral("Abiertas a todos, las que lo nombran y las que creó. Si deja la "
                                      "oficina, son las contraseñas que conviene cambiar."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);
    col->addSpacing(14);
    QTreeView* t2 = lista("copias", QStringLiteral("Contraseñas que ha copiado: %1"),
                          QStringLiteral("Contraseñas que ha copiado"),
                          {QStringLiteral("Entrada"), QStringLiteral("Cuándo")}, std::move(alcance.copias),
                          {300}, 160, QStringLiteral("Ninguna, según la actividad guardada."));
    col->addSpacing(4);
    col->addWidget(
        etiqueta(cuerpo,
                 QStringLiteral("Según la actividad guardada (los últimos 10 000 sucesos, de un año como "
                                "mucho)."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);

    encadenar_tabulacion({t1, t2});
    t1->setFocus();
}

void abrir_alcance(QWidget* padre, Almacen& alm, const std::string& nombre, const Fallo& fallo) {
    AlcanceUsuario alcance;
    try {
        alcance = alcance_de(alm, nombre);
    } catch (const ErrorVisible& e) {
        fallo(padre, e);
        return;
    }
    modal::ejecutar_y_soltar(new DlgAlcance(padre, alm, nombre, std::move(alcance)));
}

} // namespace zunvela
