#include "ui/dialogs/dlg_ajustes.hpp"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStyleOptionSpinBox>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "crypto/secreto.hpp"
#include "ui/dialogs/dlg_password.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/trabajo.hpp"

namespace zunvela {

namespace {

constexpr int ANCHO_CONTADOR = 6; // characters

// A spin box with room for six characters whatever its range, and that clamps a number typed out of range
// instead of dropping it.
class Contador : public QSpinBox {
public:
    Contador(QWidget* padre, int minimo, int maximo, int valor)
        : QSpinBox(padre) {
        // The range has to come first: setValue() clamps to the range in force, and a new QSpinBox
        // runs from 0 to 99, so a stored 120 would be cut to 99.
        setRange(minimo, maximo);
        setValue(valor);
        setFont(fuente(F_N));
        setStyleSheet(QStringLiteral("QSpinBox::up-button, QSpinBox::down-button"
                                     " { background-color: %1; border: none; }")
                          .arg(qs(C_CARBON2)));
    }

    QSize sizeHint() const override {
        QStyleOptionSpinBox opt;
        initStyleOption(&opt);
        // Qt measures the texts of the range plus two pixels for the cursor; measure six digits instead.
        const QSize texto(fontMetrics().horizontalAdvance(QLatin1Char('0')) * ANCHO_CONTADOR + 2,
                          lineEdit()->sizeHint().height());
        return {style()->sizeFromContents(QStyle::CT_SpinBox, &opt, texto, this).width(),
                QSpinBox::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Qt calls this on text its validator does not accept, when editing ends or from
    // interpretText(). In a field of 5 to 120, a typed 3 is clamped to 5 and "5" is left in s.
    void fixup(QString& s) const override {
        bool ok = false;
        // Read as 64 bits so that a number too large for int still parses; after the clamp it fits
        // an int again.
        const qlonglong n = locale().toLongLong(s.trimmed(), &ok);
        if (ok)
            s = textFromValue(static_cast<int>(std::clamp<qlonglong>(n, minimum(), maximum())));
        else
            QSpinBox::fixup(s); // not a number: the previous value stands
    }

protected:
    // A stylesheet rule for the arrow buttons paints their background but drops the arrows; they go on top.
    void paintEvent(QPaintEvent* e) override {
        // The base class paints the whole control first; in the other order it would cover the
        // arrows.
        QSpinBox::paintEvent(e);
        QStyleOptionSpinBox opt;
        initStyleOption(&opt);
        QPainter p(this);
        const struct {
            QStyle::SubControl boton;
            QStyle::PrimitiveElement flecha;
            StepEnabledFlag paso;
        } botones[] = {
            {QStyle::SC_SpinBoxUp, QStyle::PE_IndicatorSpinUp, StepUpEnabled},
            {QStyle::SC_SpinBoxDown, QStyle::PE_IndicatorSpinDown, StepDownEnabled},
        };
        for (const auto& b : botones) {
            QStyleOption flecha(opt);
            flecha.rect = style()->subControlRect(QStyle::CC_SpinBox, &opt, b.boton, this);
            // The colour tells whether the step is possible: with 60 in a field of 1 to 60,
            // stepEnabled() lacks StepUpEnabled and the up arrow is drawn in C_ACERO.
            flecha.palette.setColor(QPalette::ButtonText, color(stepEnabled() & b.paso ? C_BLANCO : C_ACERO));
            style()->drawPrimitive(b.flecha, &flecha, &p, this);
        }
    }
};

} // namespace

DlgAjustes::DlgAjustes(QWidget* padre, Almacen& alm, Preferencias& cfg, const Rutas& rutas,
                       AlEsperar al_esperar, Fallo fallo, AvisoEstado estado)
    : Dialogo(padre, QStringLiteral("Ajustes"), 480)
    , alm_(alm)
    , cfg_(cfg)
    , rutas_(rutas)
    , al_esperar_(std::move(al_esperar))
    , fallo_(std::move(fallo))
    , estado_(std::move(estado)) {
    auto* rejilla = new QGridLayout(cuerpo);
    rejilla->setContentsMargins(0, 0, 0, 0);
    rejilla->setSpacing(0);

    const Qt::Alignment izquierda = Qt::AlignLeft | Qt::AlignVCenter;
    poner_en_rejilla(rejilla,
                     etiqueta(cuerpo, QStringLiteral("Bloqueo automático tras inactividad (minutos)")), 0, 0,
                     1, QMargins(), izquierda);
    autolock_ = new Contador(cuerpo, 1, 60, autolock_min(cfg_));
    autolock_->setObjectName(QStringLiteral("spn_autolock"));
    autolock_->setAccessibleName(QStringLiteral("Bloqueo automático tras inactividad, en minutos"));
    poner_en_rejilla(rejilla, autolock_, 0, 1, 1, QMargins(10, 0, 0, 0), izquierda);

    poner_en_rejilla(rejilla, etiqueta(cuerpo, QStringLiteral("Borrar el portapapeles a los (segundos)")), 1,
                     0, 1, QMargins(0, 8, 0, 8), izquierda);
    portapapeles_ = new Contador(cuerpo, 5, 120, portapapeles_seg(cfg_));
    portapapeles_->setObjectName(QStringLiteral("spn_portapapeles"));
    portapapeles_->setAccessibleName(QStringLiteral("Segundos hasta borrar el portapapeles"));
    poner_en_rejilla(rejilla, portapapeles_, 1, 1, 1, QMargins(10, 8, 0, 8), izquierda);

    poner_en_rejilla(rejilla, separador(cuerpo), 2, 0, 2, QMargins(0, 10, 0, 10));

    auto* maestra = boton(
        cuerpo, QStringLiteral("🔑 Cambiar mi contraseña maestra"), [this] { cambiar_maestra(); }, "ghost");
    maestra->setObjectName(QStringLiteral("btn_cambiar_maestra"));
    poner_en_rejilla(rejilla, maestra, 3, 0, 2, QMargins(0, 4, 0, 4));

    auto* guardar = boton(cuerpo, QStringLiteral("Guardar"), [this] { this->guardar(); });
    guardar->setObjectName(QStringLiteral("btn_guardar_ajustes"));
    poner_en_rejilla(rejilla, guardar, 4, 0, 1, QMargins(0, 12, 0, 0), izquierda);

    QLabel* version = etiqueta(
        cuerpo,
        QStringLiteral("ZunVELA v") + qs(VERSION) +
            QStringLiteral(" · gratuito y 100% local\nMás herramientas para tu negocio en ") + qs(WEB_AUTOR),
        F_PEQ, C_ACERO);
    version->setObjectName(QStringLiteral("lbl_version"));
    poner_en_rejilla(rejilla, version, 5, 0, 2, QMargins(0, 16, 0, 0), izquierda);
}

void DlgAjustes::cambiar_maestra() {
    const QPointer<DlgAjustes> vivo(this);
    std::optional<QString> pwd = pedir_password(this, QStringLiteral("Tu nueva contraseña maestra"));
    if (!pwd || !vivo || !alm_.desbloqueado() || !alm_.usuario_activo())
        return;
    std::string nueva = pwd->toStdString();
    try {
        const std::string yo = *alm_.usuario_activo();
        trabajo::en_hilo([this, &yo, &nueva] { alm_.cambiar_password(yo, nueva); });
    } catch (const ErrorVisible& e) {
        borrar(nueva);
        fallo_(this, e);
        return;
    }
    borrar(nueva);
    mensajes::informacion(this, QStringLiteral("Contraseña maestra actualizada."));
}

void DlgAjustes::guardar() {
    // A number still being typed counts as typed, brought into range.
    autolock_->interpretText();
    portapapeles_->interpretText();
    // Only the values changed here go over the file: another program may have saved the other meanwhile.
    Preferencias cambios = Preferencias::object();
    for (const auto& [clave, valor] : {std::pair{"autolock_min", autolock_->value()},
                                       std::pair{"portapapeles_seg", portapapeles_->value()}})
        if (const auto it = cfg_.find(clave); it == cfg_.end() || *it != valor)
            cambios[clave] = valor;
    Preferencias nuevas;
    try {
        alm_.exigir_sesion();
        nuevas = cambiar_config(cambios, rutas_, al_esperar_);
    } catch (const ErrorVisible& e) {
        fallo_(this, e);
        return;
    }
    cfg_ = std::move(nuevas);
    std::string cambiados;
    for (const auto& [clave, valor] : cambios.items())
        cambiados += (cambiados.empty() ? "" : ", ") + clave + " " + valor.dump();
    if (!cambiados.empty())
        alm_.anotar({.tipo = std::string(tipo_evento::AJUSTES), .detalle = cambiados});
    accept();
    estado_(QStringLiteral("Ajustes guardados"));
}

} // namespace zunvela
