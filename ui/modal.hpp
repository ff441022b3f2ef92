#pragma once
// The program's modal loops. Every dialog, message box and file dialog runs its loop under a `Bucle`, so the
// program knows when control is back in the main event loop: work that would delete what a running loop still
// holds waits for that moment.

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <utility>

namespace zunvela {

// Work put off until some moment; dropped if its context (when given) is destroyed before then.
class TareaAplazada {
public:
    TareaAplazada(QObject* contexto, std::function<void()> tarea)
        : con_contexto_(contexto != nullptr)
        , contexto_(contexto)
        , tarea_(std::move(tarea)) {}
    void operator()() const {
        if (!con_contexto_ || contexto_)
            tarea_();
    }

private:
    bool con_contexto_;
    QPointer<QObject> contexto_;
    std::function<void()> tarea_;
};

} // namespace zunvela

namespace zunvela::modal {

// Counts one running modal loop for its lifetime; the last one to end runs the tasks that waited for it.
class Bucle {
public:
    Bucle();
    ~Bucle();
    Bucle(const Bucle&) = delete;
    Bucle& operator=(const Bucle&) = delete;
};

// Runs `d`'s loop. Gives its result, or QDialog::Rejected when the modal windows are being closed (nothing
// new opens over them then) or `d` was destroyed meanwhile.
int ejecutar(QDialog* d);
// Runs `d` as `ejecutar` does, then lets it go: deleted once control is back in the loop it was opened from,
// so what it holds may still be read right after.
int ejecutar_y_soltar(QDialog* d);
// How many modal loops are running now.
int abiertos();
// True from `cerrar_todos` until the last loop has returned.
bool cerrando();
// Runs `tarea` now when no modal loop is running, else once the last one has returned, in the order asked;
// dropped if `contexto` (when given) is destroyed first.
void al_volver(QObject* contexto, std::function<void()> tarea);
// Closes every open modal window, top first. Their loops return as control goes back down to each of them.
void cerrar_todos();

} // namespace zunvela::modal
