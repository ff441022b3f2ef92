#pragma once
// derivar_clave on a thread of its own, so that the two derivations of a login run side by side.

#include <memory>
#include <span>
#include <string_view>
#include <thread>

#include "crypto/cifrado.hpp"

namespace zunvela {

class DerivacionParalela {
public:
    // Starts at once, from copies of the inputs. `en_paralelo` false, or a thread that cannot be started,
    // leaves the work to clave(), on the caller's thread.
    DerivacionParalela(std::string_view password, std::span<const unsigned char> salt, int iteraciones,
                       ViaPbkdf2 via = ViaPbkdf2::automatica, bool en_paralelo = true);
    DerivacionParalela(DerivacionParalela&&) noexcept = default;
    DerivacionParalela& operator=(DerivacionParalela&&) = delete;
    // Discards the result and waits for the thread.
    ~DerivacionParalela();

    // Waits for the key and hands it over; rethrows what the derivation threw. Only once.
    Secreto clave();
    // Gives the result up without waiting: the thread wipes it as soon as it is done. The object still has
    // to be destroyed, which joins the thread, before anything it used goes away.
    void descartar() noexcept;

private:
    struct Estado;
    static void trabajar(Estado& e) noexcept;

    std::shared_ptr<Estado> estado_;
    std::thread hilo_;
};

} // namespace zunvela
