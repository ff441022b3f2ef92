#include "ui/codigo_totp.hpp"

#include <QHBoxLayout>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/portapapeles.hpp"

namespace zunvela {

namespace {

QString en_dos_mitades(const QString& c) {
    return c.left(c.size() / 2) + QLatin1Char(' ') + c.mid(c.size() / 2);
}

} // namespace

bool tiene_totp(const EntradaBoveda& e) {
    const auto it = e.is_object() ? e.find("totp") : e.end();
    return it != e.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

std::optional<Totp> totp_de(const EntradaBoveda& e, std::string* error) {
    std::string texto = texto_de(e, "totp");
    if (texto.empty())
        return std::nullopt;
    LecturaTotp l = leer_totp(texto);
    borrar(texto);
    if (error)
        *error = l.error;
    return std::move(l.totp);
}

VistaCodigo::VistaCodigo(QWidget* padre, Totp totp, Reloj reloj)
    : QWidget(padre)
    , totp_(std::move(totp))
    , reloj_(std::move(reloj)) {
    auto* fila = new QHBoxLayout(this);
    fila->setContentsMargins(0, 0, 0, 0);
    fila->setSpacing(10);
    codigo_ = etiqueta(this, QString(), F_MONOB, C_ACCENTH);
    codigo_->setObjectName(QStringLiteral("lbl_codigo"));
    codigo_->setTextInteractionFlags(Qt::NoTextInteraction);
    fila->addWidget(codigo_);
    segundos_ = etiqueta(this, QString(), F_PEQ, C_ACERO);
    segundos_->setObjectName(QStringLiteral("lbl_codigo_segundos"));
    fila->addWidget(segundos_);
    fila->addStretch(1);
    temporizador_.setSingleShot(true);
    connect(&temporizador_, &QTimer::timeout, this, [this] { actualizar(); });
    actualizar();
}

QString VistaCodigo::codigo() const {
    return QString::fromStdString(codigo_totp(totp_, reloj_()));
}

void VistaCodigo::actualizar() {
    const Instante ahora = reloj_();
    const QString c = QString::fromStdString(codigo_totp(totp_, ahora));
    const int quedan = segundos_restantes(totp_, ahora);
    codigo_->setText(en_dos_mitades(c));
    segundos_->setText(QStringLiteral("cambia en %1 s").arg(quedan));
    setAccessibleName(QStringLiteral("Código %1, cambia en %2 segundos").arg(c).arg(quedan));
    // Next at the turn of the second, however far the clock moved since the last tick.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ahora.time_since_epoch()).count();
    const auto resto = static_cast<int>(((ms % 1000) + 1000) % 1000);
    temporizador_.start(std::clamp(1000 - resto, 50, 1000));
}

bool copiar_codigo(QWidget* padre, Portapapeles& portapapeles, Almacen& alm, const EntradaBoveda& e,
                   const AvisoEstado& estado) {
    const QString nombre = QString::fromStdString(texto_de(e, "nombre"));
    std::string error;
    const std::optional<Totp> t = totp_de(e, &error);
    if (!t) {
        if (error.empty())
            estado(QStringLiteral("«%1» no tiene código de un solo uso").arg(nombre));
        else
            mensajes::aviso(padre, QStringLiteral("No se puede calcular el código de «%1»: %2")
                                       .arg(nombre, QString::fromStdString(error)));
        return false;
    }
    portapapeles.copiar_anotado(QString::fromStdString(codigo_totp(*t, alm.reloj()())),
                                QStringLiteral("Código de «%1» copiado").arg(nombre), alm,
                                {.tipo = std::string(tipo_evento::CODIGO_COPIADO),
                                 .entrada = texto_de(e, "id"),
                                 .nombre = texto_de(e, "nombre")});
    return true;
}

} // namespace zunvela
