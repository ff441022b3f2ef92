#include "ui/dialogs/dlg_generador.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>
#include <string>

#include <openssl/crypto.h>

#include "crypto/generador.hpp"
#include "ui/portapapeles.hpp"

namespace zunvela {

DlgGenerador::DlgGenerador(QWidget* padre, Portapapeles& portapapeles)
    : Dialogo(padre, QStringLiteral("Generador de contraseñas"), 480)
    , portapapeles_(portapapeles) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    resultado_ = entrada(cuerpo, std::nullopt, 30, F_MONOB);
    resultado_->setObjectName(QStringLiteral("ent_resultado"));
    resultado_->setAccessibleName(QStringLiteral("Contraseña generada"));
    proteger_copia(
        resultado_,
        &portapapeles_); // a password in clear: copied only by the copy rule, never to the selection
    resultado_->setAlignment(Qt::AlignCenter);
    resultado_->setTextMargins(0, 8, 0, 8);
    // Unlike a form input, the result keeps its quiet border while it has the focus.
    resultado_->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; }")
            .arg(qs(C_CARBON), qs(C_ACCENTH), qs(C_CARBON2)));
    col->addWidget(resultado_);
    col->addSpacing(6);

    medidor_ = new Medidor(cuerpo, 300);
    medidor_->setObjectName(QStringLiteral("medidor"));
    col->addWidget(medidor_);
    col->addSpacing(12);

    auto* fila_longitud = new QHBoxLayout;
    fila_longitud->setSpacing(12);
    fila_longitud->addWidget(etiqueta(cuerpo, QStringLiteral("Longitud")));
    longitud_ = new QSlider(Qt::Horizontal, cuerpo);
    longitud_->setObjectName(QStringLiteral("sld_longitud"));
    longitud_->setAccessibleName(QStringLiteral("Longitud"));
    longitud_->setRange(8, 40);
    longitud_->setValue(16);
    longitud_->setStyleSheet(
        QStringLiteral("QSlider { background: %1; }"
                       "QSlider::groove:horizontal { background: %2; }"
                       "QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed"
                       " { background: %3; }")
            .arg(qs(C_PANEL), qs(C_CARBON), qs(C_ACCENT)));
    fila_longitud->addWidget(longitud_, 1);
    // The slider's current value, read beside it.
    QLabel* valor = etiqueta(cuerpo, QString::number(longitud_->value()), F_N, C_PLATA);
    valor->setObjectName(QStringLiteral("lbl_longitud"));
    valor->setMinimumWidth(valor->fontMetrics().horizontalAdvance(QStringLiteral("00")));
    valor->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    fila_longitud->addWidget(valor);
    col->addLayout(fila_longitud);
    col->addSpacing(4);

    const std::array<std::pair<QString, const char*>, 3> opciones{{
        {QStringLiteral("Mayúsculas (A-Z)"), "chk_mayus"},
        {QStringLiteral("Números (0-9)"), "chk_numeros"},
        {QStringLiteral("Símbolos (!#$%…)"), "chk_simbolos"},
    }};
    for (std::size_t i = 0; i < opciones.size(); ++i) {
        auto* c = new QCheckBox(opciones[i].first, cuerpo);
        c->setObjectName(QLatin1String(opciones[i].second));
        c->setFont(fuente(F_N));
        c->setChecked(true);
        col->addWidget(c);
        casillas_[i] = c;
    }

    connect(longitud_, &QSlider::valueChanged, this, [this, valor](int n) {
        valor->setText(QString::number(n));
        regenerar();
    });
    for (QCheckBox* c : casillas_)
        connect(c, &QCheckBox::toggled, this, [this] { regenerar(); });

    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(0, 14, 0, 0);
    botones->setSpacing(8);
    auto* otra = boton(
        cuerpo, QStringLiteral("🎲 Otra"), [this] { regenerar(); }, "ghost");
    otra->setObjectName(QStringLiteral("btn_otra"));
    otra->setAccessibleName(QStringLiteral("Generar otra contraseña"));
    botones->addWidget(otra);
    auto* copiar_btn = boton(cuerpo, QStringLiteral("📋 Copiar"), [this] {
        portapapeles_.copiar(resultado_->text(), QStringLiteral("Contraseña generada copiada"));
    });
    copiar_btn->setObjectName(QStringLiteral("btn_copiar"));
    copiar_btn->setAccessibleName(QStringLiteral("Copiar la contraseña generada"));
    botones->addWidget(copiar_btn);
    botones->addStretch(1);
    col->addLayout(botones);

    regenerar();
}

void DlgGenerador::regenerar() {
    std::string pwd = generar_password(longitud_->value(), casillas_[0]->isChecked(),
                                       casillas_[1]->isChecked(), casillas_[2]->isChecked());
    const QString texto = QString::fromStdString(pwd);
    OPENSSL_cleanse(pwd.data(), pwd.size());
    resultado_->setText(texto);
    medidor_->actualizar(texto);
}

} // namespace zunvela
