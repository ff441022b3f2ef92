#include "ui/dialogs/dlg_usuarios.hpp"

#include <QHBoxLayout>
#include <QPointer>

#include <optional>
#include <string>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"
#include "ui/accesibilidad.hpp"
#include "ui/dialogs/dlg_alcance.hpp"
#include "ui/dialogs/dlg_password.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/trabajo.hpp"

namespace zunvela {

namespace {

constexpr QChar PUNTO{0x2022}; // "•"

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// A row's widgets go away from inside their own click handlers: out of the tree at once, deleted later.
void vaciar(QLayout* capa) {
    // takeAt() hands over the item, so it is deleted here, and returns null once the layout is
    // empty, which ends the loop. Only widgets placed directly in the layout are removed; those of
    // a nested layout would stay behind.
    while (QLayoutItem* item = capa->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            // Without a parent the old row is no longer found by object name, so a lookup under
            // the list reaches the new row even before the deferred deletion runs.
            w->setParent(nullptr);
            w->deleteLater();
        }
        delete item;
    }
}

} // namespace

DlgUsuarios::DlgUsuarios(QWidget* padre, Almacen& alm, Fallo fallo)
    : Dialogo(padre, QStringLiteral("Usuarios y permisos"), 560)
    , alm_(alm)
    , fallo_(std::move(fallo)) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    col->addWidget(
        etiqueta(cuerpo,
                 QStringLiteral("Cada usuario entra con su propia contraseña. En cada entrada puedes\n"
                                "elegir «Acceso: solo los que marque» para limitar quién la ve."),
                 F_PEQ, C_ACERO),
        0, Qt::AlignLeft);
    col->addSpacing(10);

    lista_ = new QWidget(cuerpo);
    lista_->setObjectName(QStringLiteral("lista_usuarios"));
    filas_ = new QVBoxLayout(lista_);
    filas_->setContentsMargins(0, 0, 0, 0);
    filas_->setSpacing(3);
    col->addWidget(lista_);
    lbl_sin_sellar_ = etiqueta(cuerpo, QString(), F_PEQ, C_ACERO);
    lbl_sin_sellar_->setObjectName(QStringLiteral("lbl_sin_sellar"));
    lbl_sin_sellar_->setWordWrap(true);
    col->addWidget(lbl_sin_sellar_);
    pintar();

    col->addSpacing(12);
    col->addWidget(separador(cuerpo));
    col->addSpacing(12);
    col->addWidget(etiqueta(cuerpo, QStringLiteral("Añadir usuario nuevo"), F_NB, C_BLANCO), 0,
                   Qt::AlignLeft);

    auto* alta = new QHBoxLayout;
    alta->setContentsMargins(0, 6, 0, 6);
    alta->setSpacing(6);
    ent_nombre_ = entrada(cuerpo, std::nullopt, 16);
    ent_nombre_->setObjectName(QStringLiteral("ent_nuevo_nombre"));
    ent_nombre_->setAccessibleName(QStringLiteral("Nombre del usuario nuevo"));
    alta->addWidget(ent_nombre_);
    ent_pwd_ = entrada(cuerpo, PUNTO, 16);
    ent_pwd_->setObjectName(QStringLiteral("ent_nuevo_password"));
    ent_pwd_->setAccessibleName(QStringLiteral("Contraseña inicial"));
    alta->addWidget(ent_pwd_);
    rol_ = new QComboBox(cuerpo);
    rol_->setObjectName(QStringLiteral("cmb_rol"));
    accesibilidad::rotular(rol_, QStringLiteral("Rol del usuario nuevo"));
    rol_->setFont(fuente(F_N));
    rol_->setEditable(false);
    rol_->addItem(qs(ROL_USUARIO));
    rol_->addItem(qs(ROL_ADMIN));
    rol_->setCurrentIndex(0);
    rol_->setMinimumContentsLength(8);
    rol_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    alta->addWidget(rol_);

    auto* btn_crear = boton(cuerpo, QStringLiteral("+ Crear"), [this] { crear(); });
    btn_crear->setObjectName(QStringLiteral("btn_crear_usuario"));
    btn_crear->setFixedHeight(ent_pwd_->sizeHint().height()); // level with the inputs of its row
    // Enter in the password, the row's last input, creates the user as the button does.
    connect(ent_pwd_, &QLineEdit::returnPressed, this, [this] { crear(); });
    alta->addWidget(btn_crear);
    alta->addStretch(1);
    col->addLayout(alta);

    col->addWidget(
        etiqueta(cuerpo, QStringLiteral("Nombre · contraseña inicial (mín. 8) · rol"), F_PEQ, C_ACERO), 0,
        Qt::AlignLeft);
    // Adding someone is what the dialog is opened for most often.
    ent_nombre_->setFocus(Qt::OtherFocusReason);
}

void DlgUsuarios::pintar() {
    vaciar(filas_);
    const std::string activo = alm_.usuario_activo().value_or("");
    for (const auto& usuario : alm_.usuarios().items()) {
        const std::string nombre = usuario.key();
        const bool admin = texto_de(usuario.value(), "rol") == ROL_ADMIN;
        auto* fila = new QWidget(lista_);
        fila->setObjectName(QStringLiteral("fila_") + q(nombre));
        fondo(fila, C_CARBON);
        auto* capa = new QHBoxLayout(fila);
        capa->setContentsMargins(10, 7, 10, 7);
        capa->setSpacing(0);

        QLabel* lbl_nombre =
            etiqueta(fila, (admin ? QStringLiteral("👑 ") : QStringLiteral("👤 ")) + q(nombre), F_NB, C_BLANCO);
        lbl_nombre->setObjectName(QStringLiteral("lbl_nombre"));
        capa->addWidget(lbl_nombre);
        capa->addSpacing(8);
        QLabel* lbl_rol =
            etiqueta(fila, admin ? QStringLiteral("admin") : QStringLiteral("usuario"), F_PEQ, C_ACCENT);
        lbl_rol->setObjectName(QStringLiteral("lbl_rol"));
        capa->addWidget(lbl_rol);
        capa->addStretch(1);

        auto* ver = boton(
            fila, QStringLiteral("Qué ve"), [this, nombre] { ver_alcance(nombre); }, "ghost", std::nullopt,
            F_PEQ);
        ver->setObjectName(QStringLiteral("btn_alcance_") + q(nombre));
        con_borde(ver);
        ver->setAccessibleName(QStringLiteral("Qué ve y qué ha copiado «%1»").arg(q(nombre)));
        capa->addWidget(ver);
        capa->addSpacing(6);
        // Nobody deletes themselves from under their own session.
        if (nombre != activo) {
            auto* quitar = boton(
                fila, QStringLiteral("Eliminar"), [this, nombre] { eliminar(nombre); }, "rojo", std::nullopt,
                F_PEQ);
            quitar->setObjectName(QStringLiteral("btn_eliminar_") + q(nombre));
            quitar->setAccessibleName(QStringLiteral("Eliminar el usuario «%1»").arg(q(nombre)));
            capa->addWidget(quitar);
            capa->addSpacing(6);
        }
        auto* cambiar = boton(
            fila, QStringLiteral("Nueva contraseña"), [this, nombre] { nueva_password(nombre); }, "ghost",
            std::nullopt, F_PEQ);
        cambiar->setObjectName(QStringLiteral("btn_nueva_pwd_") + q(nombre));
        con_borde(cambiar);
        cambiar->setAccessibleName(QStringLiteral("Nueva contraseña para «%1»").arg(q(nombre)));
        capa->addWidget(cambiar);
        filas_->addWidget(fila);
        fila->show();
    }
    pintar_sin_sellar();
}

void DlgUsuarios::pintar_sin_sellar() {
    if (!lbl_sin_sellar_)
        return;
    SinSellar s;
    try {
        s = alm_.sin_sellar();
    } catch (const std::exception&) {
        // No longer an administrator: nothing to tell.
    }
    lbl_sin_sellar_->setVisible(s.entradas > 0);
    if (s.entradas == 0)
        return;
    QString quienes;
    for (std::size_t i = 0; i < s.usuarios.size(); ++i) {
        if (i > 0)
            quienes += i + 1 == s.usuarios.size() ? QStringLiteral(" y ") : QStringLiteral(", ");
        quienes += QStringLiteral("«%1»").arg(q(s.usuarios[i]));
    }
    const QString entradas =
        s.entradas == 1 ? QStringLiteral("1 entrada limitada aún no va cifrada")
                        : QStringLiteral("%1 entradas limitadas aún no van cifradas").arg(s.entradas);
    const QString falta = s.usuarios.size() == 1 ? QStringLiteral("falta que entre una vez")
                                                 : QStringLiteral("falta que entren una vez");
    lbl_sin_sellar_->setText(QStringLiteral("%1 para sus lectores: %2 %3.").arg(entradas, falta, quienes));
}

void DlgUsuarios::eliminar(const std::string& nombre) {
    const QPointer<DlgUsuarios> vivo(this);
    if (!mensajes::pregunta(this, QStringLiteral("¿Eliminar el usuario «%1»?").arg(q(nombre)),
                            mensajes::Defecto::no) ||
        !vivo || !alm_.desbloqueado())
        return;
    try {
        alm_.eliminar_usuario(nombre);
    } catch (const ErrorVisible& e) {
        fallo_(this, e);
        return;
    }
    pintar();
}

void DlgUsuarios::nueva_password(const std::string& nombre) {
    const QPointer<DlgUsuarios> vivo(this);
    std::optional<QString> pwd =
        pedir_password(this, QStringLiteral("Nueva contraseña para «%1»").arg(q(nombre)));
    if (!pwd || !vivo || !alm_.desbloqueado())
        return;
    std::string nueva = pwd->toStdString();
    try {
        // Two derivations: the window keeps painting meanwhile.
        trabajo::en_hilo([this, &nombre, &nueva] { alm_.cambiar_password(nombre, nueva); });
    } catch (const ErrorVisible& e) {
        borrar(nueva);
        fallo_(this, e);
        return;
    }
    borrar(nueva);
    mensajes::informacion(this, QStringLiteral("Contraseña de «%1» actualizada.").arg(q(nombre)));
}

void DlgUsuarios::ver_alcance(const std::string& nombre) {
    if (alm_.desbloqueado() && alm_.es_admin())
        abrir_alcance(this, alm_, nombre, fallo_);
}

void DlgUsuarios::crear() {
    const std::string nombre = texto::recortar(ent_nombre_->text().toStdString());
    if (nombre.empty() || longitud_password(ent_pwd_->text()) < MINIMO_PASSWORD) {
        mensajes::aviso(this, QStringLiteral("Nombre y contraseña de al menos 8 caracteres"));
        return;
    }
    if (!alm_.desbloqueado())
        return;
    std::string password = ent_pwd_->text().toStdString();
    try {
        const std::string cual = rol_->currentText().toStdString();
        trabajo::en_hilo([this, &nombre, &password, &cual] { alm_.crear_usuario(nombre, password, cual); });
    } catch (const ErrorAlmacen& e) {
        borrar(password);
        mensajes::aviso(this, QString::fromUtf8(e.what()));
        return;
    } catch (const ErrorVisible& e) {
        borrar(password);
        fallo_(this, e);
        return;
    }
    borrar(password);
    ent_nombre_->clear();
    ent_pwd_->clear();
    ent_nombre_->setFocus(Qt::OtherFocusReason);
    pintar();
    mensajes::informacion(
        this, QStringLiteral("Usuario «%1» creado.\nDile que cambie su contraseña al entrar (Ajustes).")
                  .arg(q(nombre)));
}

} // namespace zunvela
