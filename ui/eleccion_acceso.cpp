#include "ui/eleccion_acceso.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

#include "crypto/texto.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/kit.hpp"

namespace zunvela {

namespace {

constexpr int FILAS_ACCESO_MAX = 5;

} // namespace

bool contiene(const Json& lista, std::string_view nombre) {
    // Anything that is not an array contains nothing, and members that are not strings are passed
    // over.
    return lista.is_array() && std::any_of(lista.begin(), lista.end(), [&](const Json& v) {
               return v.is_string() && v.get_ref<const std::string&>() == nombre;
           });
}

Json EleccionAcceso::acceso(const std::string& activo) const {
    // Without the radio button, or with it unchecked, the result is open to everyone and marks
    // left in the list are ignored.
    if (!algunos || !algunos->isChecked())
        return Json::array({"*"});
    Json acceso = Json::array();
    for (int i = 0; i < lista->count(); ++i)
        if (lista->item(i)->isSelected())
            acceso.push_back(usuarios[static_cast<std::size_t>(i)]);
    // The active user is added when not marked, so nobody shuts themselves out and the list is
    // never empty. With users a, b, c, only b marked and a active, the result is ["b", "a"].
    if (!contiene(acceso, activo))
        acceso.push_back(activo);
    return acceso;
}

EleccionAcceso eleccion_acceso(QWidget* padre, const Json& usuarios, const Json& actual) {
    EleccionAcceso c;
    c.bloque = new QWidget(padre);
    auto* columna = new QVBoxLayout(c.bloque);
    columna->setContentsMargins(0, 0, 0, 0);
    columna->setSpacing(4);
    auto* radios = new QHBoxLayout;
    radios->setSpacing(12);
    auto* todos = new QRadioButton(QStringLiteral("Todos los usuarios"), c.bloque);
    todos->setObjectName(QStringLiteral("rad_todos"));
    c.algunos = new QRadioButton(QStringLiteral("Solo los que marque:"), c.bloque);
    c.algunos->setObjectName(QStringLiteral("rad_algunos"));
    for (QRadioButton* r : {todos, c.algunos}) {
        r->setFont(fuente(F_N));
        radios->addWidget(r);
    }
    radios->addStretch(1);
    columna->addLayout(radios);

    c.lista = new QListWidget(c.bloque);
    c.lista->setObjectName(QStringLiteral("lst_acceso"));
    c.lista->setAccessibleName(QStringLiteral("Usuarios que pueden verla"));
    c.lista->setAccessibleDescription(
        QStringLiteral("Seleccionar un usuario le deja ver la entrada; Espacio lo selecciona o lo quita"));
    c.lista->setFont(fuente(F_N));
    c.lista->setSelectionMode(QAbstractItemView::MultiSelection);
    accesibilidad::sin_trampa(c.lista);
    c.lista->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The marks must stay visible while the focus is elsewhere, hence the explicit selected-item rule.
    c.lista->setStyleSheet(
        QStringLiteral("QListWidget { background-color: %1; color: %2; border: none; "
                       "outline: 0; selection-background-color: %3; selection-color: %4; }"
                       "QListWidget::item:selected { background-color: %3; color: %4; }"
                       "QListWidget:disabled { color: %5; }"
                       "QListWidget::item:selected:disabled { background-color: %6; color: %5; }")
            .arg(qs(C_CARBON), qs(C_PLATA), qs(C_DEEP), qs(C_BLANCO), qs(C_ACERO), qs(C_CARBON2)));
    for (const auto& [nombre, registro] : usuarios.items())
        c.usuarios.push_back(nombre);
    texto::ordenar(c.usuarios);
    for (const std::string& nombre : c.usuarios) {
        auto* item = new QListWidgetItem(QString::fromStdString(nombre), c.lista);
        item->setSelected(contiene(actual, nombre));
    }
    c.lista->ensurePolished();
    const int filas = std::min(FILAS_ACCESO_MAX, c.lista->count());
    c.lista->setFixedHeight(c.lista->sizeHintForRow(0) * filas + 2 * c.lista->frameWidth());
    c.lista->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    columna->addWidget(c.lista);

    const bool limitada = actual.is_array() && !actual.empty() && !contiene(actual, "*");
    (limitada ? c.algunos : todos)->setChecked(true);
    // Marks count only under "Solo los que marque:", so only then can they be made.
    QListWidget* lista = c.lista;
    lista->setEnabled(c.algunos->isChecked());
    QObject::connect(c.algunos, &QRadioButton::toggled, lista, &QWidget::setEnabled);
    return c;
}

} // namespace zunvela
