#pragma once
// Acting on a modal dialog while the call that opened it waits in exec(): a watcher polls for it, runs the
// test's steps on it and closes it if they did not, so a failing step never leaves the test hanging.

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <utility>

#include "ui/kit.hpp"

namespace zunvela::pruebas {

class Vigia {
public:
    using Cual = std::function<bool(Dialogo*)>;
    using Pasos = std::function<void(Dialogo*)>;

    // Acts on the first shown modal dialog that `cual` accepts. Past `limite_ms` it stops waiting and rejects
    // any modal dialog it finds, so an unexpected one cannot block either.
    explicit Vigia(Pasos pasos, Cual cual = {}, int limite_ms = 5000)
        : timer_(std::make_unique<QTimer>()) {
        reloj_.start();
        timer_->setInterval(5);
        QObject::connect(timer_.get(), &QTimer::timeout, timer_.get(),
                         [this, pasos = std::move(pasos), cual = std::move(cual), limite_ms] {
                             QPointer<Dialogo> d = qobject_cast<Dialogo*>(QApplication::activeModalWidget());
                             if (!d || !d->isVisible())
                                 return;
                             if (cual && !cual(d)) {
                                 if (reloj_.elapsed() > limite_ms)
                                     d->reject();
                                 return;
                             }
                             timer_->stop();
                             visto_ = true;
                             pasos(d);
                             if (d && d->isVisible())
                                 d->reject();
                         });
        timer_->start();
    }

    bool visto() const { return visto_; }

private:
    std::unique_ptr<QTimer> timer_;
    QElapsedTimer reloj_;
    bool visto_ = false;
};

} // namespace zunvela::pruebas
