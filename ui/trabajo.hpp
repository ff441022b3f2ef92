#pragma once
// Store work that takes a while (a login's derivations, a wait for another program's lock) runs while the
// window keeps painting and its timers keep firing. Meanwhile the program takes no input and whatever else
// would use the store waits until the work is over: the store is one thread's, and a lock or a refresh in
// the middle of a change would pull the vault from under it.

#include <QObject>

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "store/cerrojo.hpp"

namespace zunvela::trabajo {

// Store work is running for its lifetime: the busy cursor shows, and key presses, clicks, wheel turns, drops
// and the window's close button are dropped (not kept for later: a second click on "Guardar" must not save
// twice once the first is done).
class Ocupado {
public:
    Ocupado();
    ~Ocupado();
    Ocupado(const Ocupado&) = delete;
    Ocupado& operator=(const Ocupado&) = delete;
};

// True while any Ocupado lives.
bool en_curso();
// Runs `tarea` now when no store work is running, else from the event loop once it is over, in the order
// asked; dropped if `contexto` (when given) is destroyed first.
void despues(QObject* contexto, std::function<void()> tarea);

// What a store on the window's thread runs between the tries of a wait for the data folder: the window is
// kept alive under an Ocupado until the wait ends. `aviso` (true at the start, false at the end) tells the
// user why nothing answers. On any other thread it does nothing (that thread's caller keeps the window).
AlEsperar al_esperar_cerrojo(std::function<void(bool esperando)> aviso);

namespace detalle {
void en_hilo(const std::function<void()>& tarea);
} // namespace detalle

// Runs `f` on a thread of its own, the window kept alive meanwhile under an Ocupado; gives what `f` returns
// and throws what it throws. Whatever `f` uses is the worker's alone until it returns.
template <class F> auto en_hilo(F&& f) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    std::exception_ptr error;
    if constexpr (std::is_void_v<R>) {
        detalle::en_hilo([&] {
            try {
                f();
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
    } else {
        std::optional<R> r;
        detalle::en_hilo([&] {
            try {
                r.emplace(f());
            } catch (...) {
                error = std::current_exception();
            }
        });
        if (error)
            std::rethrow_exception(error);
        return std::move(*r);
    }
}

} // namespace zunvela::trabajo
