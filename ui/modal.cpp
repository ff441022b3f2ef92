#include "ui/modal.hpp"

#include <QApplication>
#include <QPointer>

#include <deque>
#include <utility>

namespace zunvela::modal {

namespace {

int abiertos_ = 0;
bool cerrando_ = false;
std::deque<TareaAplazada> pendientes_;

void vaciar() {
    // A task may open a dialog of its own; what it asks for meanwhile waits for that one to return.
    while (abiertos_ == 0 && !pendientes_.empty()) {
        const TareaAplazada tarea = std::move(pendientes_.front());
        pendientes_.pop_front();
        tarea();
    }
}

} // namespace

Bucle::Bucle() {
    ++abiertos_;
}

Bucle::~Bucle() {
    if (--abiertos_ > 0)
        return;
    cerrando_ = false;
    vaciar();
}

int ejecutar(QDialog* d) {
    if (cerrando_)
        return QDialog::Rejected;
    const Bucle bucle;
    return d->exec(); // Qt's exec gives Rejected itself when the dialog is destroyed under it
}

int ejecutar_y_soltar(QDialog* d) {
    const QPointer<QDialog> vivo(d);
    const int resultado = ejecutar(d);
    if (vivo)
        vivo->deleteLater();
    return resultado;
}

int abiertos() {
    return abiertos_;
}

bool cerrando() {
    return cerrando_;
}

void al_volver(QObject* contexto, std::function<void()> tarea) {
    // Outside every modal loop it is simply now, even while earlier tasks are being run.
    if (abiertos_ == 0) {
        tarea();
        return;
    }
    pendientes_.emplace_back(contexto, std::move(tarea));
}

void cerrar_todos() {
    if (abiertos_ > 0)
        cerrando_ = true;
    // Each close takes the window off the modal stack; a window that would not close must not loop forever.
    for (QWidget* anterior = nullptr; QWidget* w = QApplication::activeModalWidget(); anterior = w) {
        if (w == anterior)
            break;
        if (auto* d = qobject_cast<QDialog*>(w))
            d->reject();
        else
            w->close();
    }
}

} // namespace zunvela::modal
