#include <QGridLayout>
#include <QHBoxLayout>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <memory>

#include "ui/kit.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

const QString OCULTA = QStringLiteral("••••••••••");
const QString VACIO = QStringLiteral("—");
constexpr int ANCHO_NOTAS = 340;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// "Todos" for the list open to everyone, else the names; empty when the entry is not limited at all.
QString texto_acceso(const EntradaBoveda& e) {
    const auto acceso = e.find("acceso");
    if (acceso == e.end() || !acceso->is_array() || acceso->empty())
        return {};
    QStringList nombres;
    for (const Json& n : *acceso) {
        if (!n.is_string())
            continue;
        if (n.get_ref<const std::string&>() == "*")
            return QStringLiteral("Todos");
        nombres << q(n.get_ref<const std::string&>());
    }
    return nombres.join(QStringLiteral(", "));
}

} // namespace

void ZunVela::dlg_ver(const EntradaBoveda& e) {
    const std::string nombre = texto_de(e, "nombre");
    auto* d = new Dialogo(this, nombre.empty() ? QStringLiteral("Detalle") : q(nombre), 460);
    QPointer<Dialogo> guard(d);
    auto* rejilla = new QGridLayout(d->cuerpo);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setHorizontalSpacing(12);
    rejilla->setVerticalSpacing(0);

    int fila = 0;
    // `arriba` is the room above the row; every row gets a little so the lines do not touch.
    const auto poner = [&](const QString& titulo, QLabel* valor, const char* clave, int arriba = 3,
                           Qt::Alignment alineacion = Qt::AlignVCenter) {
        QLabel* cap = etiqueta(d->cuerpo, titulo, F_PEQ, C_ACERO);
        cap->setObjectName(QStringLiteral("lbl_cap_") + QLatin1String(clave));
        cap->setContentsMargins(0, arriba, 0, 0);
        valor->setObjectName(QStringLiteral("lbl_valor_") + QLatin1String(clave));
        valor->setContentsMargins(0, arriba, 0, 0);
        rejilla->addWidget(cap, fila, 0, Qt::AlignLeft | alineacion);
        rejilla->addWidget(valor, fila, 1, Qt::AlignLeft | alineacion);
        ++fila;
    };
    const auto texto = [&](const char* miembro) {
        const std::string v = texto_de(e, miembro);
        return etiqueta(d->cuerpo, v.empty() ? VACIO : q(v), F_N, C_BLANCO);
    };

    poner(QStringLiteral("Usuario / email"), texto("usuario"), "usuario");
    poner(QStringLiteral("URL"), texto("url"), "url");
    poner(QStringLiteral("Categoría"), texto("categoria"), "categoria");
    poner(QStringLiteral("Creada"), texto("creado"), "creado");
    poner(QStringLiteral("Modificada"), texto("modificado"), "modificado");

    QLabel* password = etiqueta(d->cuerpo, OCULTA, F_MONOB, C_ACCENTH);
    // Read as what it is, not as ten bullets.
    password->setAccessibleName(QStringLiteral("Contraseña oculta"));
    poner(QStringLiteral("Contraseña"), password, "password", 8);

    if (const QString acceso = texto_acceso(e); !acceso.isEmpty() && alm->es_admin())
        poner(QStringLiteral("Acceso"), etiqueta(d->cuerpo, acceso, F_N, C_PLATA), "acceso");

    if (const std::string notas = texto_de(e, "notas"); !notas.empty()) {
        QLabel* valor = etiqueta(d->cuerpo, q(notas), F_N, C_PLATA);
        poner(QStringLiteral("Notas"), valor, "notas", 6, Qt::AlignTop);
        // Long notes wrap instead of widening the dialog; the dialog's fixed size needs the wrapped height.
        const int ancho = std::min(valor->sizeHint().width(), ANCHO_NOTAS);
        valor->setWordWrap(true);
        valor->setFixedSize(ancho, valor->heightForWidth(ancho));
    }

    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(0, 16, 0, 0);
    botones->setSpacing(8);
    const QString clave = q(texto_de(e, "password"));
    auto visible = std::make_shared<bool>(false);
    auto* mostrar = boton(
        d->cuerpo, QStringLiteral("👁 Mostrar / ocultar"),
        [password, clave, visible] {
            *visible = !*visible;
            password->setText(*visible ? clave : OCULTA);
            password->setAccessibleName(*visible ? QString() : QStringLiteral("Contraseña oculta"));
        },
        "ghost");
    mostrar->setObjectName(QStringLiteral("btn_mostrar"));
    mostrar->setAccessibleName(QStringLiteral("Mostrar u ocultar la contraseña"));
    botones->addWidget(mostrar);
    auto* copiar_btn = boton(d->cuerpo, QStringLiteral("📋 Copiar contraseña"), [this, d, clave] {
        copiar(clave);
        d->accept();
    });
    copiar_btn->setObjectName(QStringLiteral("btn_copiar"));
    botones->addWidget(copiar_btn);
    botones->addStretch(1);
    rejilla->addLayout(botones, fila, 0, 1, 2);
    rejilla->setColumnStretch(1, 1);

    d->exec();
    if (guard)
        guard->deleteLater();
}

} // namespace zunvela
