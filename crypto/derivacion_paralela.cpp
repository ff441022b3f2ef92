/*
 * Runs one key derivation on a thread of its own and passes the outcome back through a state block
 * that object and thread both hold. The constructor copies the inputs in before the thread starts,
 * so the mutex is only needed for the outcome. The same work runs inside clave() when no thread
 * was started. clave() takes the state away for good, while descartar() just marks it and leaves
 * the waiting to the destructor.
 */
#include "crypto/derivacion_paralela.hpp"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <system_error>

namespace zunvela {

// Shared with the thread, which may outlive the object that started it until someone joins it.
struct DerivacionParalela::Estado {
    Secreto password;
    Bytes salt;
    int iteraciones = 0;
    ViaPbkdf2 via = ViaPbkdf2::automatica;

    std::mutex m;
    bool hecha = false;
    bool descartada = false;
    Secreto clave;
    std::exception_ptr error;
};

DerivacionParalela::DerivacionParalela(std::string_view password, std::span<const unsigned char> salt,
                                       int iteraciones, ViaPbkdf2 via, bool en_paralelo)
    : estado_(std::make_shared<Estado>()) {
    estado_->password.assign(password.begin(), password.end());
    estado_->salt.assign(salt.begin(), salt.end());
    estado_->iteraciones = iteraciones;
    estado_->via = via;
    if (!en_paralelo)
        return;
    try {
        hilo_ = std::thread([e = estado_] { trabajar(*e); });
    } catch (const std::system_error&) {
        // No thread to be had: clave() does the work.
    }
}

DerivacionParalela::~DerivacionParalela() {
    descartar();
    if (hilo_.joinable())
        hilo_.join();
}

void DerivacionParalela::trabajar(Estado& e) noexcept {
    Secreto clave;
    std::exception_ptr error;
    try {
        clave = derivar_clave({reinterpret_cast<const char*>(e.password.data()), e.password.size()}, e.salt,
                              e.iteraciones, e.via);
    } catch (...) {
        error = std::current_exception();
    }
    // Swapping with an empty temporary frees the old buffer, which wipes it; a plain clear() would
    // keep the bytes. This runs even if the derivation threw.
    Secreto().swap(e.password);
    const std::lock_guard cierre(e.m);
    e.hecha = true;
    // Whichever side locks second cleans up: a mark set earlier keeps the key from being stored,
    // and a key stored earlier is wiped by descartar().
    if (!e.descartada) {
        e.clave = std::move(clave);
        e.error = std::move(error);
    }
    // A key nobody wants any more is wiped here, as `clave` goes.
}

Secreto DerivacionParalela::clave() {
    if (!estado_)
        throw std::logic_error("derivación ya entregada");
    if (hilo_.joinable())
        hilo_.join();
    else if (!estado_->hecha)
        trabajar(*estado_);
    // Emptying estado_ before the rethrow makes a failed derivation single-use too.
    const auto estado = std::move(estado_);
    if (estado->error)
        std::rethrow_exception(estado->error);
    return std::move(estado->clave);
}

void DerivacionParalela::descartar() noexcept {
    if (!estado_)
        return;
    const std::lock_guard cierre(estado_->m);
    estado_->descartada = true;
    Secreto().swap(estado_->clave);
    estado_->error = nullptr;
}

} // namespace zunvela
