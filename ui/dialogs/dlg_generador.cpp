/*
 * Shows a modal dialog that makes random passwords from a length and three kinds of characters,
 * rates them and lets the user copy one. The controls lead to one lambda, regenerar, which reads
 * the slider and the boxes afresh, puts a new password in the result field and hands the same text
 * to the strength meter. The widgets are the only state: copying takes whatever the field holds at
 * the click. The controls get their starting values before their signals are connected, and one
 * direct call fills the field before the dialog is shown.
 */
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <array>
#include <string>

#include <openssl/crypto.h>

#include "crypto/generador.hpp"
#include "ui/kit.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

void ZunVela::dlg_generador() {
    auto* d = new Dialogo(this, QStringLiteral("Generador de contraseñas"), 480);
    QPointer<Dialogo> guard(d);
    auto* col = new QVBoxLayout(d->cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLineEdit* resultado = entrada(d->cuerpo, std::nullopt, 30, F_MONOB);
    resultado->setObjectName(QStringLiteral("ent_resultado"));
    resultado->setAccessibleName(QStringLiteral("Contraseña generada"));
    proteger_copia(resultado); // a password in clear: copied only by the copy rule, never to the selection
    resultado->setAlignment(Qt::AlignCenter);
    resultado->setTextMargins(0, 8, 0, 8);
    // Unlike a form input, the result keeps its quiet border while it has the focus.
    resultado->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: %1; color: %2; border: 1px solid %3; }")
            .arg(qs(C_CARBON), qs(C_ACCENTH), qs(C_CARBON2)));
    col->addWidget(resultado);
    col->addSpacing(6);

    auto* medidor = new Medidor(d->cuerpo, 300);
    medidor->setObjectName(QStringLiteral("medidor"));
    col->addWidget(medidor);
    col->addSpacing(12);

    auto* fila_longitud = new QHBoxLayout;
    fila_longitud->setSpacing(12);
    fila_longitud->addWidget(etiqueta(d->cuerpo, QStringLiteral("Longitud")));
    auto* longitud = new QSlider(Qt::Horizontal, d->cuerpo);
    longitud->setObjectName(QStringLiteral("sld_longitud"));
    longitud->setAccessibleName(QStringLiteral("Longitud"));
    // These bounds are the only limit on the length passed to generar_password(): 8 to 40, both
    // included.
    longitud->setRange(8, 40);
    longitud->setValue(16);
    longitud->setStyleSheet(
        QStringLiteral("QSlider { background: %1; }"
                       "QSlider::groove:horizontal { background: %2; }"
                       "QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed"
                       " { background: %3; }")
            .arg(qs(C_PANEL), qs(C_CARBON), qs(C_ACCENT)));
    fila_longitud->addWidget(longitud, 1);
    // The slider's current value, read beside it.
    QLabel* valor = etiqueta(d->cuerpo, QString::number(longitud->value()), F_N, C_PLATA);
    valor->setObjectName(QStringLiteral("lbl_longitud"));
    // Room for two digits, the widest value in the range, so the slider does not change width when
    // the length goes from 9 to 10.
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
    // The order matters: regenerar passes positions 0, 1 and 2 as the capitals, digits and symbols
    // arguments of generar_password(), so a change in opciones must be matched there.
    std::array<QCheckBox*, 3> casillas{};
    for (std::size_t i = 0; i < opciones.size(); ++i) {
        auto* c = new QCheckBox(opciones[i].first, d->cuerpo);
        c->setObjectName(QLatin1String(opciones[i].second));
        c->setFont(fuente(F_N));
        c->setChecked(true);
        col->addWidget(c);
        casillas[i] = c;
    }

    const auto regenerar = [resultado, medidor, longitud, casillas] {
        std::string pwd = generar_password(longitud->value(), casillas[0]->isChecked(),
                                           casillas[1]->isChecked(), casillas[2]->isChecked());
        const QString texto = QString::fromStdString(pwd);
        // The std::string is cleared once its QString copy exists; from here on the text lives in
        // the field.
        OPENSSL_cleanse(pwd.data(), pwd.size());
        resultado->setText(texto);
        medidor->actualizar(texto);
    };
    // The slider already holds the new value when it signals: going from 16 to 17 sets the label
    // to 17, and regenerar then reads 17 from the slider.
    QObject::connect(longitud, &QSlider::valueChanged, d, [valor, regenerar](int n) {
        valor->setText(QString::number(n));
        regenerar();
    });
    for (QCheckBox* c : casillas)
        QObject::connect(c, &QCheckBox::toggled, d, regenerar);

    auto* botones = new QHBoxLayout;
    botones->setContentsMargins(0, 14, 0, 0);
    botones->setSpacing(8);
    auto* otra = boton(d->cuerpo, QStringLiteral("🎲 Otra"), regenerar, "ghost");
    otra->setObjectName(QStringLiteral("btn_otra"));
    otra->setAccessibleName(QStringLiteral("Generar otra contraseña"));
    botones->addWidget(otra);
    auto* copiar_btn = boton(d->cuerpo, QStringLiteral("📋 Copiar"), [this, resultado] {
        copiar(resultado->text(), QStringLiteral("Contraseña generada copiada"));
    });
    copiar_btn->setObjectName(QStringLiteral("btn_copiar"));
    copiar_btn->setAccessibleName(QStringLiteral("Copiar la contraseña generada"));
    botones->addWidget(copiar_btn);
    botones->addStretch(1);
    col->addLayout(botones);

    // Without this call the field and the meter would stay empty until a control was touched.
    regenerar();
    d->exec();
    // The dialog outlives exec(), so it is released here unless something destroyed it meanwhile.
    if (guard)
        guard->deleteLater();
}

} // namespace zunvela
