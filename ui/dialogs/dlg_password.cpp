#include "ui/dialogs/dlg_password.hpp"

#include <QPointer>
#include <QVBoxLayout>

#include <string>

#include "crypto/secreto.hpp"
#include "crypto/texto.hpp"
#include "ui/mensajes.hpp"
#include "ui/modal.hpp"

namespace zunvela {

namespace {

constexpr QChar PUNTO{0x2022}; // "•"

} // namespace

std::size_t longitud_password(const QString& s) {
    std::string utf8 = s.toStdString();
    const std::size_t n = texto::longitud(utf8);
    borrar(utf8);
    return n;
}

DlgPassword::DlgPassword(QWidget* padre, const QString& titulo, bool nueva)
    : Dialogo(padre, titulo, 420) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    pwd1_ = entrada(cuerpo, PUNTO);
    pwd1_->setObjectName(QStringLiteral("ent_pwd1"));
    pwd1_->setAccessibleName(nueva ? QStringLiteral("Nueva contraseña")
                                   : QStringLiteral("Contraseña maestra"));
    col->addSpacing(3);
    col->addWidget(pwd1_);
    col->addSpacing(3);

    if (nueva) {
        auto* medidor = new Medidor(cuerpo);
        medidor->setObjectName(QStringLiteral("medidor"));
        connect(pwd1_, &QLineEdit::textChanged, medidor,
                [medidor](const QString& t) { medidor->actualizar(t); });
        medidor->actualizar(QString());
        col->addWidget(medidor);

        col->addSpacing(8);
        col->addWidget(etiqueta(cuerpo, QStringLiteral("Repite la contraseña")), 0, Qt::AlignLeft);
        pwd2_ = entrada(cuerpo, PUNTO);
        pwd2_->setObjectName(QStringLiteral("ent_pwd2"));
        pwd2_->setAccessibleName(QStringLiteral("Repite la contraseña"));
        col->addWidget(pwd2_);
    }

    auto* b_aceptar = boton(cuerpo, QStringLiteral("Aceptar"), [this] { aceptar(); });
    b_aceptar->setObjectName(QStringLiteral("btn_aceptar"));
    col->addSpacing(12);
    col->addWidget(b_aceptar, 0, Qt::AlignLeft);
    if (!nueva)
        connect(pwd1_, &QLineEdit::returnPressed, b_aceptar, &QPushButton::click);

    pwd1_->setFocus();
}

void DlgPassword::aceptar() {
    if (!pwd2_) {
        if (pwd1_->text().isEmpty())
            return;
    } else if (longitud_password(pwd1_->text()) < MINIMO_PASSWORD) {
        mensajes::aviso(this, QStringLiteral("Mínimo 8 caracteres"));
        return;
    } else if (pwd1_->text() != pwd2_->text()) {
        mensajes::aviso(this, QStringLiteral("No coinciden"));
        return;
    }
    resultado_ = pwd1_->text();
    accept();
}

std::optional<QString> pedir_password(QWidget* padre, const QString& titulo, bool nueva) {
    const QPointer<DlgPassword> d = new DlgPassword(padre, titulo, nueva);
    modal::ejecutar_y_soltar(d);
    return d ? d->resultado() : std::nullopt;
}

} // namespace zunvela
