#include "ui/trabajo.hpp"

#include "ui/modal.hpp"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QThread>

#include <atomic>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>

namespace zunvela::trabajo {

namespace {

int en_curso_ = 0;
std::deque<TareaAplazada> pendientes_;
bool vaciado_programado_ = false;

// Drops what the user does meanwhile; painting, timers and pointer motion go on.
class SinEntrada : public QObject {
protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override {
        switch (evento->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            // The user's close button; the program's own closing of a window goes through.
            return evento->spontaneous();
        default:
            return QObject::eventFilter(objeto, evento);
        }
    }
};

SinEntrada* filtro_ = nullptr;

void vaciar() {
    vaciado_programado_ = false;
    // A task may start store work of its own; what it asks for meanwhile waits for that to end.
    while (en_curso_ == 0 && !pendientes_.empty()) {
        const TareaAplazada tarea = std::move(pendientes_.front());
        pendientes_.pop_front();
        tarea();
    }
}

bool en_el_hilo_de_la_ventana() {
    return QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
}

} // namespace

Ocupado::Ocupado() {
    if (en_curso_++ > 0 || !QCoreApplication::instance())
        return;
    filtro_ = new SinEntrada;
    QCoreApplication::instance()->installEventFilter(filtro_);
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
}

Ocupado::~Ocupado() {
    if (--en_curso_ > 0 || !QCoreApplication::instance())
        return;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
    delete filtro_; // takes itself out of the application's filters
    filtro_ = nullptr;
    // Still inside the code that ran the work (a store change goes on once its wait is over): the tasks
    // that waited run from the event loop.
    if (!pendientes_.empty() && !vaciado_programado_) {
        vaciado_programado_ = true;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { vaciar(); }, Qt::QueuedConnection);
    }
}

bool en_curso() {
    return en_curso_ > 0;
}

void despues(QObject* contexto, std::function<void()> tarea) {
    if (en_curso_ == 0) {
        tarea();
        return;
    }
    pendientes_.emplace_back(contexto, std::move(tarea));
}

AlEsperar al_esperar_cerrojo(std::function<void(bool esperando)> aviso) {
    struct Espera {
        std::function<void(bool)> aviso;
        std::optional<Ocupado> ocupado;
        // Set while the window is being kept alive: a wait begun from in there (it must not be) only sleeps.
        bool atendiendo = false;
    };
    auto espera = std::make_shared<Espera>();
    espera->aviso = std::move(aviso);
    return [espera](bool sigue) {
        if (!en_el_hilo_de_la_ventana() || espera->atendiendo)
            return;
        if (!sigue) {
            if (espera->ocupado) {
                espera->ocupado.reset();
                if (espera->aviso)
                    espera->aviso(false);
            }
            return;
        }
        if (!espera->ocupado)
            espera->ocupado.emplace();
        if (espera->aviso)
            espera->aviso(true);
        espera->atendiendo = true;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        espera->atendiendo = false;
    };
}

void detalle::en_hilo(const std::function<void()>& tarea) {
    const Ocupado ocupado;
    std::atomic<bool> hecho{false};
    QAbstractEventDispatcher* despachador = QAbstractEventDispatcher::instance();
    std::thread hilo;
    try {
        hilo = std::thread([&] {
            tarea();
            hecho.store(true);
            if (despachador)
                despachador->wakeUp();
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, the window waiting as it always did.
        tarea();
        return;
    }
    while (!hecho.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    hilo.join();
}

} // namespace zunvela::trabajo
