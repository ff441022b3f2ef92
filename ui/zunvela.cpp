#include "ui/zunvela.hpp"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QEvent>
#include <QMimeData>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"

namespace zunvela {

namespace {

constexpr int VIGILANCIA_MS = 15000;
constexpr int BLANQUEO_MS = 6000;

QMimeData* datos_secretos(const QString& texto) {
    auto* mime = new QMimeData;
    mime->setText(texto);
    // Clipboard managers and histories leave out what is marked as secret.
#if defined(Q_OS_WIN)
    const QByteArray cero(4, '\0');
    mime->setData(QStringLiteral("ExcludeClipboardContentFromMonitorProcessing"), cero);
    mime->setData(QStringLiteral("CanIncludeInClipboardHistory"), cero);
    mime->setData(QStringLiteral("CanUploadToCloudClipboard"), cero);
#elif defined(Q_OS_MACOS)
    mime->setData(QStringLiteral("application/x-nspasteboard-concealed-type"), QByteArray());
#else
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#endif
    return mime;
}

} // namespace

ZunVela::ZunVela(const Rutas& r, Opciones opciones)
    : QWidget(nullptr)
    , rutas_(r)
    , opciones_(std::move(opciones)) {
    setWindowTitle(QStringLiteral("ZunVELA · Gestor de contraseñas"));
    resize(1080, 680);
    setMinimumSize(920, 560);
    fondo(this, C_NOCHE);
    auto* capa = new QVBoxLayout(this);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);

    QString error_inicio;
    try {
        alm = std::make_unique<Almacen>(rutas_, opciones_.almacen);
    } catch (const ErrorVisible& e) {
        error_inicio = QString::fromStdString(e.what());
    }
    cfg = cargar_config(rutas_.F_CONFIG);
    _ultimo_uso = opciones_.almacen.reloj();

    qApp->installEventFilter(this);
    _programar(VIGILANCIA_MS, [this] { _vigilar_autolock(); });

    if (!alm)
        pantalla_error(error_inicio);
    else if (alm->usuarios_danados())
        pantalla_error(QString::fromStdString(alm->error_usuarios()));
    else if (!alm->hay_usuarios())
        pantalla_setup();
    else
        pantalla_login(false);
}

ZunVela::~ZunVela() {
    qApp->removeEventFilter(this);
}

void ZunVela::_programar(int ms, std::function<void()> tarea) {
    if (opciones_.programar)
        opciones_.programar(ms, std::move(tarea));
    else
        QTimer::singleShot(ms, this, std::move(tarea));
}

bool ZunVela::eventFilter(QObject* objeto, QEvent* evento) {
    switch (evento->type()) {
    case QEvent::KeyPress:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        _actividad();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(objeto, evento);
}

void ZunVela::limpiar() {
    lbl_estado.clear();
    lbl_mensaje.clear();
    ent_usuario.clear();
    ent_password.clear();
    ent_password2.clear();
    chk_entiendo.clear();
    tabla.clear();
    lbl_titulo.clear();
    ent_buscar.clear();
    // Deferred deletion: this may run from a handler of the very button being removed. Unparenting at once
    // keeps the old screen out of the window's children from now on.
    for (QObject* hijo : children()) {
        auto* w = qobject_cast<QWidget*>(hijo);
        if (!w)
            continue;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
    }
}

QWidget* ZunVela::_nueva_pantalla(QWidget* pantalla) {
    layout()->addWidget(pantalla);
    pantalla->show();
    return pantalla;
}

void ZunVela::_actividad() {
    _ultimo_uso = opciones_.almacen.reloj();
}

void ZunVela::_vigilar_autolock() {
    if (alm && alm->desbloqueado()) {
        const double minutos =
            std::chrono::duration<double>(opciones_.almacen.reloj() - _ultimo_uso).count() / 60.0;
        if (minutos >= autolock_min(cfg))
            bloquear();
    }
    _programar(VIGILANCIA_MS, [this] { _vigilar_autolock(); });
}

void ZunVela::bloquear() {
    if (alm)
        alm->bloquear();
    pantalla_login(true);
}

void ZunVela::_reemplazar_almacen() {
    if (alm)
        alm->bloquear();
    alm.reset();
    try {
        alm = std::make_unique<Almacen>(rutas_, opciones_.almacen);
    } catch (const ErrorVisible& e) {
        pantalla_error(QString::fromStdString(e.what()));
        return;
    }
    if (alm->usuarios_danados())
        pantalla_error(QString::fromStdString(alm->error_usuarios()));
    else if (!alm->hay_usuarios())
        pantalla_setup();
    else
        bloquear();
}

void ZunVela::copiar(const QString& texto, const QString& aviso) {
    QApplication::clipboard()->setMimeData(datos_secretos(texto));
    const std::uint64_t token = ++_clip_token;
    const int seg = portapapeles_seg(cfg);
    estado(QStringLiteral("%1 · el portapapeles se borrará en %2 s").arg(aviso).arg(seg));
    _programar(seg * 1000, [this, token] {
        // A later copy owns the clipboard and its own clearing.
        if (_clip_token != token)
            return;
        QApplication::clipboard()->clear();
        estado(QStringLiteral("Portapapeles borrado"));
    });
}

void ZunVela::estado(const QString& txt) {
    if (!lbl_estado)
        return;
    lbl_estado->setText(txt);
    _programar(BLANQUEO_MS, [this] {
        if (lbl_estado)
            lbl_estado->setText(QString());
    });
}

QWidget* ZunVela::_pie(QWidget* padre) {
    return etiqueta(padre, QStringLiteral("ZunVELA · gratuito y 100% local · ") + qs(WEB_AUTOR), F_PEQ,
                    C_ACERO);
}

void ZunVela::pantalla_error(const QString& texto) {
    limpiar();
    auto* lienzo = new Lienzo(this, C_NOCHE);
    lienzo->setObjectName(QStringLiteral("pantalla_error"));
    auto* columna = new QWidget(lienzo);
    auto* capa = new QVBoxLayout(columna);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);
    auto* icono = etiqueta(columna, QStringLiteral("⚠"), F_ICONO, C_ROJO);
    icono->setAlignment(Qt::AlignCenter);
    capa->addWidget(icono);
    capa->addSpacing(4);
    auto* titulo = etiqueta(columna, QStringLiteral("No se pueden abrir los datos"), F_TIT, C_BLANCO);
    titulo->setAlignment(Qt::AlignCenter);
    capa->addWidget(titulo);
    capa->addSpacing(16);
    auto* panel = new QWidget(columna);
    fondo(panel, C_PANEL);
    auto* capa_panel = new QVBoxLayout(panel);
    capa_panel->setContentsMargins(34, 26, 34, 26);
    auto* mensaje = etiqueta(panel, texto, F_N, C_PLATA);
    mensaje->setObjectName(QStringLiteral("lbl_error"));
    mensaje->setWordWrap(true);
    mensaje->setTextInteractionFlags(Qt::TextSelectableByMouse);
    mensaje->setFixedWidth(460);
    capa_panel->addWidget(mensaje);
    capa->addWidget(panel);
    lienzo->colocar(columna, 0.5, 0.44);
    lienzo->colocar(_pie(lienzo), 0.5, 0.97, Lienzo::Ancla::abajo);
    _nueva_pantalla(lienzo);
}

} // namespace zunvela
