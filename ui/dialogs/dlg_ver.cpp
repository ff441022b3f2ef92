#include "ui/dialogs/dlg_ver.hpp"

#include <QHBoxLayout>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringList>

#include <algorithm>
#include <utility>

#include "store/papelera.hpp"
#include "ui/codigo_totp.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/portapapeles.hpp"

namespace zunvela {

namespace {

// The mask has a fixed length, so it does not reveal how long the password is.
const QString OCULTA = QStringLiteral("••••••••••");
const QString VACIO = QStringLiteral("—");
// Upper limit for the width of the notes label; shorter notes keep their natural width.
constexpr int ANCHO_NOTAS = 340;
// Rows of the history shown at once; more scroll.
constexpr int FILAS_HISTORIAL = 4;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// "Todos" for the list open to everyone, else the names; empty when the entry is not limited at all.
QString texto_acceso(const EntradaBoveda& e) {
    const auto acceso = e.find("acceso");
    // A missing, malformed or empty list gives an empty text, and dlg_ver then leaves out the
    // access row.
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

bool visible(const Almacen& alm, const std::string& eid) {
    // Compares by id, not by address, because the entry on display need not be the same object as
    // the one in the store.
    const auto visibles = alm.entradas_visibles();
    return std::any_of(visibles.begin(), visibles.end(),
                       [&](const EntradaBoveda* v) { return texto_de(*v, "id") == eid; });
}

} // namespace

void DlgVer::historial(QGridLayout* rejilla, int fila) {
    const EntradaBoveda& e = entrada_;
    const Json& items = historial_de(e);
    const std::string eid = texto_de(e, "id");
    if (items.empty() || eid.empty() || !visible(alm_, eid))
        return;
    const bool puede_restaurar = alm_.es_admin() || texto_de(e, "propietario") == alm_.usuario_activo();
    QLabel* cap = etiqueta(cuerpo, QStringLiteral("Historial"), F_PEQ, C_ACERO);
    cap->setObjectName(QStringLiteral("lbl_cap_historial"));
    cap->setContentsMargins(0, 18, 0, 4);
    rejilla->addWidget(cap, fila, 0, 1, 2, Qt::AlignLeft);

    auto* lista = new QWidget;
    lista->setObjectName(QStringLiteral("historial"));
    fondo(lista, C_PANEL);
    auto* filas = new QGridLayout(lista);
    filas->setContentsMargins(0, 0, 0, 0);
    filas->setHorizontalSpacing(8);
    filas->setVerticalSpacing(4);
    // Newest first; each old password masked until its eye is pressed.
    int i = 0;
    for (auto it = items.rbegin(); it != items.rend(); ++it, ++i) {
        const Json& item = *it;
        if (!item.is_object())
            continue;
        const QString n = QString::number(i);
        const QString cuando = q(texto_de(item, "cambiado_el"));
        QLabel* lbl_cuando = etiqueta(lista, cuando, F_N, C_PLATA);
        lbl_cuando->setObjectName(QStringLiteral("lbl_hist_cuando_") + n);
        filas->addWidget(lbl_cuando, i, 0);
        QLabel* quien = etiqueta(lista, q(texto_de(item, "cambiado_por")), F_N, C_ACERO);
        quien->setObjectName(QStringLiteral("lbl_hist_quien_") + n);
        filas->addWidget(quien, i, 1);
        const EntradaOjo campo = entrada_ojo(lista, portapapeles_, 14);
        campo.entrada->setObjectName(QStringLiteral("ent_hist_") + n);
        campo.entrada->setReadOnly(true);
        mascara_fija(campo.entrada);
        // The button, the keys and the menu copy it alike, each copy recorded.
        const auto copiar_anterior = [this, cuando](const QString& texto, const QString& aviso) {
            portapapeles_.copiar_anotado(texto, aviso, alm_,
                                         {.entrada = texto_de(entrada_, "id"),
                                          .nombre = texto_de(entrada_, "nombre"),
                                          .detalle = "anterior, del " + cuando.toStdString()});
        };
        proteger_copia(campo.entrada, [copiar_anterior](const QString& texto) {
            copiar_anterior(texto, QStringLiteral("Contraseña copiada"));
        });
        campo.entrada->setText(q(texto_de(item, "password")));
        campo.entrada->setAccessibleName(QStringLiteral("Contraseña anterior, del %1").arg(cuando));
        filas->addWidget(campo.marco, i, 2);
        const QLineEdit* texto = campo.entrada;
        auto* copiar_btn = boton(
            lista, QStringLiteral("📋"),
            [copiar_anterior, texto] {
                copiar_anterior(texto->text(), QStringLiteral("Contraseña anterior copiada"));
            },
            "ghost");
        copiar_btn->setObjectName(QStringLiteral("btn_hist_copiar_") + n);
        copiar_btn->setToolTip(QStringLiteral("Copiar esta contraseña"));
        copiar_btn->setAccessibleName(QStringLiteral("Copiar esta contraseña"));
        filas->addWidget(copiar_btn, i, 3);
        if (!puede_restaurar)
            continue;
        auto* restaurar = boton(
            lista, QStringLiteral("Restaurar esta contraseña"),
            [this, texto, cuando] { restaurar_password(texto->text(), cuando); }, "ghost");
        restaurar->setObjectName(QStringLiteral("btn_hist_restaurar_") + n);
        filas->addWidget(restaurar, i, 4);
    }
    filas->setColumnStretch(5, 1);

    auto* area = new QScrollArea(cuerpo);
    area->setObjectName(QStringLiteral("area_historial"));
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setWidgetResizable(true);
    fondo(area->viewport(), C_PANEL);
    area->setWidget(lista);
    // As wide as the rows and as high as FILAS_HISTORIAL of them at the most; the dialog's size is fixed.
    const QSize tam = lista->sizeHint();
    const int alto_fila =
        filas->rowCount() > 0 ? (tam.height() + filas->verticalSpacing()) / filas->rowCount() : 0;
    // Its width under the theme's style sheet, which applies only once it is polished.
    area->verticalScrollBar()->ensurePolished();
    const int barra = area->verticalScrollBar()->sizeHint().width();
    const bool desborda = filas->rowCount() > FILAS_HISTORIAL;
    area->setFixedSize(tam.width() + (desborda ? barra : 0),
                       desborda ? alto_fila * FILAS_HISTORIAL - filas->verticalSpacing() : tam.height());
    rejilla->addWidget(area, fila + 1, 0, 1, 2, Qt::AlignLeft);
}

void DlgVer::restaurar_password(const QString& vieja, const QString& cuando) {
    const EntradaBoveda& e = entrada_;
    const QPointer<DlgVer> vivo(this);
    const std::string nombre = texto_de(e, "nombre");
    if (!mensajes::pregunta(this,
                            QStringLiteral("¿Volver a la contraseña del %1 en «%2»?\n"
                                           "La actual quedará en el historial.")
                                .arg(cuando, q(nombre)),
                            mensajes::Defecto::no))
        return;
    // Locked while the question was up: the dialog is gone and nothing is written.
    if (!vivo || !alm_.desbloqueado())
        return;
    EntradaBoveda cambio{{"password", vieja.toStdString()}};
    Almacen::Edicion r;
    try {
        r = alm_.editar_entrada_desde(texto_de(e, "id"), cambio, e);
    } catch (const ErrorVisible& error) {
        olvidar(cambio);
        fallo_(this, error);
        return;
    }
    olvidar(cambio);
    if (!r.en_conflicto.empty()) {
        // Someone else changed it since this dialog opened: theirs stays; the dialog shows what it showed.
        mensajes::aviso(this,
                        QStringLiteral("Otra persona ha cambiado la contraseña de «%1» mientras tanto; "
                                       "no se ha restaurado. Vuelve a abrir el detalle para ver la actual.")
                            .arg(q(nombre)));
        return;
    }
    accept();
    al_cambiar_();
    if (!r.hallada) {
        mensajes::error(parentWidget(),
                        QStringLiteral("La entrada ya no existe; los cambios no se han guardado"));
        return;
    }
    estado_(QStringLiteral("Contraseña restaurada"));
}

namespace {

QString titulo_de(const EntradaBoveda& e) {
    const std::string nombre = texto_de(e, "nombre");
    return nombre.empty() ? QStringLiteral("Detalle") : q(nombre);
}

} // namespace

DlgVer::DlgVer(QWidget* padre, Almacen& alm, Portapapeles& portapapeles, Fallo fallo, AvisoEstado estado,
               std::function<void()> al_cambiar, EntradaBoveda entrada)
    : Dialogo(padre, titulo_de(entrada), 460)
    , alm_(alm)
    , portapapeles_(portapapeles)
    , fallo_(std::move(fallo))
    , estado_(std::move(estado))
    , al_cambiar_(std::move(al_cambiar))
    , entrada_(std::move(entrada)) {
    const EntradaBoveda& e = entrada_;
    auto* rejilla = new QGridLayout(cuerpo);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setHorizontalSpacing(12);
    rejilla->setVerticalSpacing(0);

    int fila = 0;
    // `arriba` is the room above the row; every row gets a little so the lines do not touch.
    const auto poner = [&](const QString& titulo, QLabel* valor, const char* clave, int arriba = 3,
                           Qt::Alignment alineacion = Qt::AlignVCenter) {
        QLabel* cap = etiqueta(cuerpo, titulo, F_PEQ, C_ACERO);
        cap->setObjectName(QStringLiteral("lbl_cap_") + QLatin1String(clave));
        cap->setContentsMargins(0, arriba, 0, 0);
        // Screen readers go through the children in their order: the value, built first, after its caption.
        valor->raise();
        cap->setBuddy(valor);
        valor->setObjectName(QStringLiteral("lbl_valor_") + QLatin1String(clave));
        valor->setContentsMargins(0, arriba, 0, 0);
        rejilla->addWidget(cap, fila, 0, Qt::AlignLeft | alineacion);
        rejilla->addWidget(valor, fila, 1, Qt::AlignLeft | alineacion);
        ++fila;
    };
    const auto texto = [&](const char* miembro) {
        const std::string v = texto_de(e, miembro);
        return etiqueta(cuerpo, v.empty() ? VACIO : q(v), F_N, C_BLANCO);
    };

    poner(QStringLiteral("Usuario / email"), texto("usuario"), "usuario");
    poner(QStringLiteral("URL"), texto("url"), "url");
    poner(QStringLiteral("Categoría"), texto("categoria"), "categoria");
    poner(QStringLiteral("Creada"), texto("creado"), "creado");
    poner(QStringLiteral("Modificada"), texto("modificado"), "modificado");

    password_ = etiqueta(cuerpo, OCULTA, F_MONOB, C_ACCENTH);
    // Read as what it is, not as ten bullets.
    password_->setAccessibleName(QStringLiteral("Contraseña oculta"));
    poner(QStringLiteral("Contraseña"), password_, "password", 8);
    if (tiene_totp(e))
        fila_codigo(rejilla, fila++);

    if (const QString acceso = texto_acceso(e); !acceso.isEmpty() && alm_.es_admin())
        poner(QStringLiteral("Acceso"), etiqueta(cuerpo, acceso, F_N, C_PLATA), "acceso");

    if (const std::string notas = texto_de(e, "notas"); !notas.empty()) {
        QLabel* valor = etiqueta(cuerpo, q(notas), F_N, C_PLATA);
        poner(QStringLiteral("Notas"), valor, "notas", 6, Qt::AlignTop);
        // Long notes wrap instead of widening the dialog; the dialog's fixed size needs the wrapped height.
        const int ancho = std::min(valor->sizeHint().width(), ANCHO_NOTAS);
        valor->setWordWrap(true);
        valor->setFixedSize(ancho, valor->heightForWidth(ancho));
    }

    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(0, 16, 0, 0);
    botones->setSpacing(8);
    auto* mostrar = boton(
        cuerpo, QStringLiteral("👁 Mostrar / ocultar"), [this] { alternar_password(); }, "ghost");
    mostrar->setObjectName(QStringLiteral("btn_mostrar"));
    mostrar->setAccessibleName(QStringLiteral("Mostrar la contraseña"));
    mostrar->setCheckable(true); // on while the password is shown, which screen readers say
    botones->addWidget(mostrar);
    auto* copiar_btn = boton(cuerpo, QStringLiteral("📋 Copiar contraseña"), [this] { copiar_password(); });
    copiar_btn->setObjectName(QStringLiteral("btn_copiar"));
    botones->addWidget(copiar_btn);
    botones->addStretch(1);
    rejilla->addLayout(botones, fila, 0, 1, 2);
    rejilla->setColumnStretch(1, 1);
    historial(rejilla, fila + 1);
}

void DlgVer::fila_codigo(QGridLayout* rejilla, int fila) {
    QLabel* cap = etiqueta(cuerpo, QStringLiteral("Código"), F_PEQ, C_ACERO);
    cap->setObjectName(QStringLiteral("lbl_cap_codigo"));
    cap->setContentsMargins(0, 8, 0, 0);
    rejilla->addWidget(cap, fila, 0, Qt::AlignLeft | Qt::AlignVCenter);
    auto* valor = new QWidget(cuerpo);
    valor->setContentsMargins(0, 8, 0, 0);
    auto* linea = new QHBoxLayout(valor);
    linea->setContentsMargins(0, 0, 0, 0);
    linea->setSpacing(10);
    std::string error;
    if (std::optional<Totp> t = totp_de(entrada_, &error)) {
        auto* vista = new VistaCodigo(valor, std::move(*t), alm_.reloj());
        vista->setObjectName(QStringLiteral("vista_codigo"));
        linea->addWidget(vista);
        auto* copiar_btn = boton(
            valor, QStringLiteral("📋 Copiar código"),
            [this] {
                if (copiar_codigo(this, portapapeles_, alm_, entrada_, estado_))
                    accept();
            },
            "ghost");
        copiar_btn->setObjectName(QStringLiteral("btn_copiar_codigo"));
        linea->addWidget(copiar_btn);
    } else {
        QLabel* mal = etiqueta(valor, QStringLiteral("No se puede calcular: %1").arg(q(error)), F_N, C_PLATA);
        mal->setObjectName(QStringLiteral("lbl_codigo_error"));
        mal->setWordWrap(true);
        mal->setFixedWidth(ANCHO_NOTAS);
        linea->addWidget(mal);
    }
    rejilla->addWidget(valor, fila, 1, Qt::AlignLeft | Qt::AlignVCenter);
}

void DlgVer::alternar_password() {
    visible_ = !visible_;
    password_->setText(visible_ ? q(texto_de(entrada_, "password")) : OCULTA);
    password_->setAccessibleName(visible_ ? QString() : QStringLiteral("Contraseña oculta"));
    if (auto* mostrar = findChild<QPushButton*>(QStringLiteral("btn_mostrar")))
        mostrar->setChecked(visible_);
}

void DlgVer::copiar_password() {
    portapapeles_.copiar_anotado(
        q(texto_de(entrada_, "password")), QStringLiteral("Copiado"), alm_,
        {.entrada = texto_de(entrada_, "id"), .nombre = texto_de(entrada_, "nombre")});
    accept();
}

} // namespace zunvela
