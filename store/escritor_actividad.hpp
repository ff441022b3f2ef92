#pragma once
// Appends events to the activity record on a thread of its own, so that the action recorded (copying a
// password, above all) does not wait for the synced writes of the record's file. Each batch is written under
// the data folder's lock like every other change; the queue is written out before the vault locks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/secreto.hpp"
#include "store/actividad.hpp"
#include "store/cerrojo.hpp"
#include "store/reloj.hpp"

namespace zunvela {

class EscritorActividad {
public:
    // `equipo` as OpcionesAlmacen has it.
    EscritorActividad(std::filesystem::path datos, std::chrono::milliseconds espera, LimitesActividad limites,
                      std::string equipo = {});
    // Writes what is still queued first.
    ~EscritorActividad();
    EscritorActividad(const EscritorActividad&) = delete;
    EscritorActividad& operator=(const EscritorActividad&) = delete;

    // Queues `e`, complete, to be sealed under the first of `claves` (the others open the lines of before);
    // `ahora` is the time it happened. False when it cannot be queued (no memory, or far too many waiting):
    // the event is then not kept.
    bool poner(Evento e, LlavesRegistro claves, Instante ahora) noexcept;
    // Returns once every event queued before has been written or given up. A wait longer than a moment (the
    // writer waiting for another program's lock) runs `al_esperar` between looks, as the folder's lock does.
    void esperar(const AlEsperar& al_esperar = {}) noexcept;
    // Events given up so far because the record could not be written.
    std::size_t perdidos() const noexcept;

private:
    struct Pendiente {
        Evento evento;
        std::vector<Secreto> claves;
        Instante ahora;
    };
    void _trabajar() noexcept;
    void _escribir(std::deque<Pendiente>& lote) noexcept;

    const std::filesystem::path datos_;
    const std::chrono::milliseconds espera_;
    const LimitesActividad limites_;
    const std::string equipo_;
    mutable std::mutex m_;
    std::condition_variable cambio_;
    std::deque<Pendiente> cola_;
    bool escribiendo_ = false;
    int esperando_ = 0;
    bool fin_ = false;
    std::size_t perdidos_ = 0;
    std::thread hilo_;
};

} // namespace zunvela
