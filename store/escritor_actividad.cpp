#include "store/escritor_actividad.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "store/cerrojo.hpp"

namespace zunvela {

namespace {
// Far more than anyone copies between two writes; a record that cannot keep up loses events, not memory.
constexpr std::size_t MAX_EN_COLA = 10000;
// The writer lets the action that queued an event finish (and the window repaint) before it takes the CPU
// and the disk; copies made meanwhile go in the same write. Anyone waiting for the queue cuts this short.
constexpr std::chrono::milliseconds DEMORA{50};
// How long a flush waits quietly before it lets the caller's window do its work between looks.
constexpr std::chrono::milliseconds PASO{100};
} // namespace

EscritorActividad::EscritorActividad(std::filesystem::path datos, std::chrono::milliseconds espera,
                                     LimitesActividad limites, std::string equipo)
    : datos_(std::move(datos))
    , espera_(espera)
    , limites_(limites)
    , equipo_(std::move(equipo)) {}

EscritorActividad::~EscritorActividad() {
    {
        const std::lock_guard<std::mutex> l(m_);
        fin_ = true;
    }
    cambio_.notify_all();
    if (hilo_.joinable())
        hilo_.join();
}

bool EscritorActividad::poner(Evento e, LlavesRegistro claves, Instante ahora) noexcept {
    try {
        Pendiente p{std::move(e), std::vector<Secreto>(claves.begin(), claves.end()), ahora};
        {
            const std::lock_guard<std::mutex> l(m_);
            if (fin_ || cola_.size() >= MAX_EN_COLA) {
                ++perdidos_;
                return false;
            }
            // Started at the first event: most stores never record one this way.
            if (!hilo_.joinable())
                hilo_ = std::thread([this] { _trabajar(); });
            cola_.push_back(std::move(p));
        }
        cambio_.notify_all();
        return true;
    } catch (...) {
        return false;
    }
}

void EscritorActividad::esperar(const AlEsperar& al_esperar) noexcept {
    std::unique_lock<std::mutex> l(m_);
    ++esperando_;
    cambio_.notify_all();
    bool avisado = false;
    while (!cambio_.wait_for(l, PASO, [this] { return cola_.empty() && !escribiendo_; })) {
        if (!al_esperar)
            continue;
        // Never under the queue's mutex: what the callback runs may queue an event itself.
        l.unlock();
        try {
            al_esperar(true);
            avisado = true;
        } catch (...) {
        }
        l.lock();
    }
    --esperando_;
    l.unlock();
    if (avisado) {
        try {
            al_esperar(false);
        } catch (...) {
        }
    }
}

std::size_t EscritorActividad::perdidos() const noexcept {
    const std::lock_guard<std::mutex> l(m_);
    return perdidos_;
}

void EscritorActividad::_trabajar() noexcept {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
        cambio_.wait(l, [this] { return fin_ || !cola_.empty(); });
        if (cola_.empty())
            return;
        cambio_.wait_for(l, DEMORA, [this] { return fin_ || esperando_ > 0; });
        // Everything waiting goes in one batch, under one taking of the lock.
        std::deque<Pendiente> lote;
        lote.swap(cola_);
        escribiendo_ = true;
        l.unlock();
        _escribir(lote);
        lote.clear();
        l.lock();
        escribiendo_ = false;
        cambio_.notify_all();
    }
}

void EscritorActividad::_escribir(std::deque<Pendiente>& lote) noexcept {
    std::size_t perdidos = 0;
    try {
        const CerrojoDatos cerrojo(datos_, espera_, {}, equipo_);
        std::vector<Evento> eventos;
        for (auto it = lote.begin(); it != lote.end();) {
            // Events sealed under one key go together; another key (another vault) starts another write.
            const auto fin =
                std::find_if(it, lote.end(), [&](const Pendiente& p) { return p.claves != it->claves; });
            eventos.clear();
            for (auto j = it; j != fin; ++j)
                eventos.push_back(std::move(j->evento));
            try {
                anotar_eventos(datos_, it->claves, eventos, std::prev(fin)->ahora, limites_, equipo_);
            } catch (...) {
                perdidos += eventos.size();
            }
            it = fin;
        }
    } catch (...) {
        // The folder's lock could not be had: the whole batch is lost, as a direct append would be.
        perdidos = lote.size();
    }
    if (perdidos > 0) {
        const std::lock_guard<std::mutex> l(m_);
        perdidos_ += perdidos;
    }
}

} // namespace zunvela
