#include "ui/zunvela.hpp"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "ui/accesibilidad.hpp"
#include "ui/kit.hpp"
#include "ui/lienzo.hpp"
#include "ui/mensajes.hpp"
#include "ui/modal.hpp"
#include "ui/modelo_entradas.hpp"
#include "ui/trabajo.hpp"

namespace zunvela {

namespace {

// The path as the system gives it: a folder name that is not valid UTF-8 must not throw (u16string() would).
QString ruta_qt(const std::filesystem::path& p) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(p.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
#endif
}

constexpr int VIGILANCIA_MS = 15000;
const QString ESPERANDO_OTRO = QStringLiteral("Esperando a otro ZunVELA…");
constexpr int BLANQUEO_MS = 6000;

} // namespace

ZunVela::ZunVela(const Rutas& r, Opciones opciones)
    : QWidget(nullptr)
    , rutas_(r)
    , opciones_(std::move(opciones))
    , portapapeles_([this](int ms, std::function<void()> tarea) { _programar(ms, std::move(tarea)); },
                    [this] { return portapapeles_seg(cfg); },
                    [this](const QString& texto) { estado(texto); }) {
    accesibilidad::como_ventana(this);
    setWindowTitle(QStringLiteral("ZunVELA · Gestor de contraseñas"));
    setWindowIcon(icono_programa());
    resize(1080, 680);
    setMinimumSize(920, 560);
    fondo(this, C_NOCHE);
    auto* capa = new QVBoxLayout(this);
    capa->setContentsMargins(0, 0, 0, 0);
    capa->setSpacing(0);

    // The store waits for another program's lock on this thread: the window keeps painting and says why.
    opciones_.almacen.al_esperar = trabajo::al_esperar_cerrojo([this](bool esperando) {
        if (!lbl_estado)
            return;
        if (esperando && lbl_estado->text() != ESPERANDO_OTRO)
            accesibilidad::avisar(lbl_estado, ESPERANDO_OTRO);
        else if (!esperando && lbl_estado->text() == ESPERANDO_OTRO)
            lbl_estado->clear();
    });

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

    // Other programs on the same data folder: their saves reach the open list.
    vigia_ = new QFileSystemWatcher(this);
    connect(vigia_, &QFileSystemWatcher::fileChanged, this, [this] { _programar_refresco(); });
    connect(vigia_, &QFileSystemWatcher::directoryChanged, this, [this] { _programar_refresco(); });
    _vigilar_rutas();
    _programar(SONDEO_MS, [this] { _sondear(); });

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
    // What it would hand over is dropped with the window's pending events.
    if (lector_.joinable())
        lector_.join();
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
        _actividad();
        // Ctrl+L locks from anywhere, over any dialog: someone leaving the desk need not close them first.
        if (static_cast<QKeyEvent*>(evento)->keyCombination() == QKeyCombination(Qt::CTRL, Qt::Key_L) &&
            alm && alm->desbloqueado()) {
            bloquear();
            return true;
        }
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        _actividad();
        break;
    case QEvent::Hide:
        // The last of this program's windows over this one closes while it had the keyboard: the keyboard
        // comes back here, whatever the window manager does (a lock closes several at once).
        if (auto* w = qobject_cast<QWidget*>(objeto);
            w && w != this && w->isWindow() && w == QApplication::activeWindow() && !w->isAncestorOf(this))
            QTimer::singleShot(0, this, [this] {
                if (isVisible() && !QApplication::activeModalWidget() && !isActiveWindow())
                    activateWindow();
            });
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
    tabla_papelera.clear();
    admin_pintado_.reset();
    modal::cerrar_todos();
    // Out of the window's children at once; deleted later: this may run from a handler of the very button
    // being removed, or under a modal loop that still holds one of them.
    const QObjectList hijos = children(); // a copy: unparenting takes each one out of the list
    std::vector<QPointer<QWidget>> viejos;
    for (QObject* hijo : hijos) {
        auto* w = qobject_cast<QWidget*>(hijo);
        if (!w)
            continue;
        w->hide();
        w->setParent(nullptr);
        viejos.emplace_back(w);
    }
    modal::al_volver(nullptr, [viejos = std::move(viejos)] {
        for (const QPointer<QWidget>& w : viejos)
            if (w)
                w->deleteLater();
    });
}

void ZunVela::_cambiar_pantalla(std::function<void()> construir) {
    // When one of this program's windows has the keyboard, the new screen takes it: the dialogs that held it
    // close, and a window manager may leave it with none of them.
    const bool teclado = QApplication::activeWindow() != nullptr;
    construir = [this, teclado, construir = std::move(construir)] {
        construir();
        if (teclado && isVisible() && !isActiveWindow())
            activateWindow();
    };
    if (modal::abiertos() == 0) {
        construir();
        return;
    }
    // Under open modal windows: the old screen goes out of sight now, the windows close top down, and the
    // new screen is built once the last of their loops has returned. The latest switch asked for wins.
    for (QObject* hijo : children())
        if (auto* w = qobject_cast<QWidget*>(hijo); w && !w->isWindow())
            w->hide();
    modal::cerrar_todos();
    const bool esperando = static_cast<bool>(pantalla_pendiente_);
    pantalla_pendiente_ = std::move(construir);
    if (!esperando)
        modal::al_volver(this, [this] {
            const std::function<void()> construir = std::exchange(pantalla_pendiente_, nullptr);
            construir();
        });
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
    // Not in the middle of a store change or a login: once it is over, with the activity it brought.
    trabajo::despues(this, [this] {
        if (!alm || !alm->desbloqueado())
            return;
        const double minutos =
            std::chrono::duration<double>(opciones_.almacen.reloj() - _ultimo_uso).count() / 60.0;
        if (minutos >= autolock_min(cfg))
            bloquear();
    });
    _programar(VIGILANCIA_MS, [this] { _vigilar_autolock(); });
}

void ZunVela::bloquear() {
    if (trabajo::en_curso()) {
        trabajo::despues(this, [this] { bloquear(); });
        return;
    }
    if (alm && alm->desbloqueado())
        alm->anotar({.tipo = std::string(tipo_evento::CIERRE)});
    portapapeles_.retirar();
    if (alm)
        alm->bloquear();
    en_papelera = false;
    _cambiar_pantalla([this] { pantalla_login(true); });
}

void ZunVela::_reemplazar_almacen() {
    if (alm)
        alm->bloquear();
    alm.reset();
    try {
        alm = std::make_unique<Almacen>(rutas_, opciones_.almacen);
    } catch (const ErrorVisible& e) {
        const QString texto = QString::fromStdString(e.what());
        _cambiar_pantalla([this, texto] { pantalla_error(texto); });
        return;
    }
    if (alm->usuarios_danados()) {
        const QString texto = QString::fromStdString(alm->error_usuarios());
        _cambiar_pantalla([this, texto] { pantalla_error(texto); });
    } else if (!alm->hay_usuarios()) {
        _cambiar_pantalla([this] { pantalla_setup(); });
    } else {
        bloquear();
    }
}

void ZunVela::_vigilar_rutas() {
    // Every save lands by renaming a new file over the old one, which ends a watch on the file: it is set
    // again each time. The folder's watch sees the rename in any case.
    const QString carpeta = ruta_qt(rutas_.DATOS);
    const QString boveda = ruta_qt(rutas_.F_BOVEDA);
    if (!vigia_->directories().contains(carpeta) && QFileInfo(carpeta).isDir())
        vigia_->addPath(carpeta);
    if (!vigia_->files().contains(boveda) && QFileInfo::exists(boveda))
        vigia_->addPath(boveda);
}

void ZunVela::_programar_refresco() {
    _vigilar_rutas();
    // A save is a burst of changes in the folder (lock, temporary file, rename): one look after the last.
    if (refresco_programado_)
        return;
    refresco_programado_ = true;
    _programar(REFRESCO_MS, [this] { _refrescar(); });
}

void ZunVela::_sondear() {
    // During store work the store is not this thread's to ask; the next look comes soon enough.
    if (!trabajo::en_curso() && alm && alm->desbloqueado()) {
        if (++sondeos_ >= SONDEOS_POR_LECTURA || confirmar_)
            comparar_ = true;
        // A user deleted or demoted elsewhere loses the session's powers without waiting for a change.
        const FirmaArchivo usuarios = firma_archivo(rutas_.F_USUARIOS);
        const bool usuarios_cambiados = !(usuarios == firma_usuarios_);
        if (usuarios_cambiados)
            firma_usuarios_ = usuarios;
        if (comparar_ || usuarios_cambiados || !(firma_archivo(rutas_.F_BOVEDA) == firma_))
            _programar_refresco();
        // A refused change may have brought the new role along.
        _comprobar_rol();
    }
    _programar(SONDEO_MS, [this] { _sondear(); });
}

void ZunVela::_refrescar() {
    if (trabajo::en_curso()) {
        trabajo::despues(this, [this] { _refrescar(); });
        return;
    }
    refresco_programado_ = false;
    if (!alm || !alm->desbloqueado())
        return;
    try {
        alm->exigir_sesion();
    } catch (const ErrorBovedaAjena& e) {
        _boveda_ajena(e);
        return;
    } catch (const ErrorVisible&) {
        // The users file unreadable for the moment: the next look tries again.
        firma_usuarios_ = {};
    }
    // A role changed elsewhere rebuilds the screen at once, whether or not the vault changed too.
    if (_comprobar_rol())
        return;
    if (leyendo_) {
        repetir_ = true;
        return;
    }
    // Most looks end here: a stat, no read.
    const FirmaArchivo ahora = firma_archivo(rutas_.F_BOVEDA);
    if (ahora == firma_ && !comparar_) {
        // The folder changed, not the vault: maybe a copy the engine left.
        if (alm->hay_conflictos())
            _unir_copias();
        return;
    }
    comparar_ = false;
    sondeos_ = 0;
    _leer_boveda(ahora);
}

void ZunVela::_leer_boveda(const FirmaArchivo& firma) {
    auto l = std::make_shared<LecturaBoveda>();
    l->conocida = alm->huella_boveda();
    l->firma = firma;
    if (lector_.joinable())
        lector_.join(); // done: its result has been handed over
    try {
        // Only the file is the thread's: the store stays this thread's and takes the result here.
        lector_ = std::thread([this, l, ruta = rutas_.F_BOVEDA, tope = opciones_.almacen.tope_boveda,
                               al_leer = opciones_.al_leer_boveda] {
            if (al_leer)
                al_leer();
            // Hashed as it is read first: most reads find what the store knows, and hold no copy of it.
            l->huella = huella_leida(ruta);
            if (!l->huella || l->huella != l->conocida) {
                try {
                    l->blob = leer_si_existe(ruta, tope);
                    l->huella = huella(l->blob);
                } catch (...) {
                    l->fallo = true;
                    l->blob.reset();
                }
            }
            try {
                QMetaObject::invokeMethod(
                    this, [this, l] { _leida(l); }, Qt::QueuedConnection);
            } catch (...) {
                // Out of memory even for that: the window stops looking rather than aborting; its own changes
                // still start from the file as it is.
            }
        });
    } catch (const std::system_error&) {
        // No thread to be had now: the next look tries again.
        firma_ = {};
        return;
    }
    leyendo_ = true;
}

void ZunVela::_leida(const std::shared_ptr<LecturaBoveda>& l) {
    // The store is in the middle of work: it takes the result once that is over.
    if (trabajo::en_curso()) {
        trabajo::despues(this, [this, l] { _leida(l); });
        return;
    }
    leyendo_ = false;
    _adoptar(*l);
    if (std::exchange(repetir_, false))
        _programar_refresco();
}

void ZunVela::_adoptar(LecturaBoveda& l) {
    if (!alm || !alm->desbloqueado())
        return;
    // Unreadable for the moment (a share that went away), or the store read or wrote the file meanwhile
    // and what was read may be older than what it holds: the next look reads again.
    if (l.fallo || alm->huella_boveda() != l.conocida) {
        firma_ = {};
        return;
    }
    // A share's times may be whole seconds: a second rewrite within the same one keeps the signature, so a
    // new signature, or new contents, are compared once more at the next look.
    confirmar_ = !(l.firma == firma_) || l.huella != l.conocida;
    firma_ = l.firma;
    if (l.huella == l.conocida) {
        if (alm->hay_conflictos())
            _unir_copias();
        return;
    }
    bool cambio = false;
    try {
        cambio = alm->adoptar_boveda(std::move(l.blob), l.huella);
    } catch (const ErrorBovedaAjena& e) {
        _boveda_ajena(e);
        return;
    } catch (const ErrorVisible&) {
        firma_ = {};
        return;
    }
    if (_comprobar_rol())
        return;
    _repintar_cambios(cambio);
}

void ZunVela::_unir_copias() {
    bool cambio = false;
    try {
        cambio = alm->refrescar_boveda();
    } catch (const ErrorBovedaAjena& e) {
        _boveda_ajena(e);
        return;
    } catch (const ErrorVisible&) {
        // Left for the next look.
        return;
    }
    // The merge wrote the vault: the next look compares it again.
    firma_ = {};
    if (_comprobar_rol())
        return;
    _repintar_cambios(cambio);
}

void ZunVela::_avisar_union(bool al_entrar) {
    if (!alm || !alm->desbloqueado())
        return;
    const std::optional<UnionConflictos> u = alm->tomar_union();
    if (u && !u->unidas.empty()) {
        QString texto = QString::fromStdString(texto_union(*u));
        texto[0] = texto[0].toUpper();
        estado(texto);
    }
    if (!alm->es_admin() ||
        (!(u && !u->apartadas.empty()) && !(al_entrar && !alm->copias_apartadas().empty())))
        return;
    const QString carpeta = ruta_qt(rutas_.DATOS / CARPETA_CONFLICTOS);
    modal::al_volver(this, [this, carpeta] {
        mensajes::aviso(this, QStringLiteral("En la carpeta de datos hay una copia en conflicto que no es de "
                                             "esta bóveda (¿se restauró una copia de seguridad en otro "
                                             "equipo?). No se ha unido ni borrado: está apartada en «%1». "
                                             "Revísala y bórrala cuando ya no haga falta.")
                                  .arg(carpeta));
    });
}

void ZunVela::_repintar_cambios(bool cambio) {
    _avisar_union();
    if (cambio && tabla_papelera)
        _pintar_papelera();
    if (!cambio || !tabla)
        return;
    const QModelIndexList antes = tabla->selectionModel()->selectedRows();
    const QString id = antes.isEmpty() ? QString() : antes.front().data(ModeloEntradas::ROL_ID).toString();
    _pintar_lista();
    auto* modelo = static_cast<ModeloEntradas*>(tabla->model());
    const int fila = id.isEmpty() ? -1 : modelo->fila_de(id);
    if (fila >= 0 && !tabla->selectionModel()->isRowSelected(fila, QModelIndex()))
        tabla->setCurrentIndex(modelo->index(fila, 0));
}

void ZunVela::_boveda_ajena(const ErrorVisible& e) {
    // The store has locked itself; the window follows, and says why over the login screen.
    bloquear();
    const QString texto = QString::fromUtf8(e.what());
    modal::al_volver(this, [this, texto] { mensajes::aviso(this, texto); });
}

void ZunVela::_fallo(QWidget* padre, const ErrorVisible& e) {
    if (dynamic_cast<const ErrorBovedaAjena*>(&e)) {
        _boveda_ajena(e);
        return;
    }
    mensajes::error(padre, QString::fromUtf8(e.what()));
    // An administrator's action refused for want of the role: the dialog it came from goes too.
    if (dynamic_cast<const ErrorRolRetirado*>(&e) && admin_pintado_.value_or(false) && alm &&
        alm->desbloqueado() && !alm->es_admin())
        _cambiar_pantalla([this] {
            if (!_comprobar_rol() && alm && alm->desbloqueado())
                pantalla_principal();
        });
}

bool ZunVela::_comprobar_rol() {
    if (!admin_pintado_ || !alm || !alm->desbloqueado() || alm->es_admin() == *admin_pintado_)
        return false;
    // Not under a dialog or a message the user is reading: once they are closed.
    if (modal::abiertos() > 0) {
        if (!rol_pendiente_) {
            rol_pendiente_ = true;
            modal::al_volver(this, [this] {
                rol_pendiente_ = false;
                _comprobar_rol();
            });
        }
        return false;
    }
    const bool admin = alm->es_admin();
    pantalla_principal();
    estado(admin ? QStringLiteral("Ahora eres administrador de esta bóveda")
                 : QStringLiteral("Ya no eres administrador: ves lo que ve un usuario normal"));
    return true;
}

void ZunVela::estado(const QString& txt) {
    if (!lbl_estado)
        return;
    accesibilidad::avisar(lbl_estado, txt);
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
    auto* signo = icono(columna, QStringLiteral("⚠"), F_ICONO, C_ROJO);
    signo->setAlignment(Qt::AlignCenter);
    capa->addWidget(signo);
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
