// The shared member names. A name is counted by the members holding it; copies count up without a lock, and
// the table's mutex is taken only when a name may come into or go out of it, so that no thread finds a name
// another is freeing. Each thread keeps the names it made last at hand, so that reading a vault, which makes
// the same dozen names a million times, seldom reaches the table.

#include "store/mapa_json.hpp"

#include <array>
#include <mutex>
#include <unordered_map>

namespace zunvela {

using detalle::NodoClave;

namespace {

struct Tabla {
    std::mutex cerrojo;
    std::unordered_map<std::string_view, NodoClave*> nodos; // the view is into the node's own text
};

// Never destroyed: threads drop what they keep at hand as they end, after any static would be gone.
Tabla& tabla() {
    static Tabla* const t = new Tabla;
    return *t;
}

// The name `texto`, counted `veces` more.
NodoClave* tomar(std::string_view texto, std::size_t veces) {
    Tabla& t = tabla();
    const std::lock_guard cerrado(t.cerrojo);
    const auto it = t.nodos.find(texto);
    if (it != t.nodos.end()) {
        it->second->cuenta.fetch_add(veces, std::memory_order_relaxed);
        return it->second;
    }
    auto nodo = std::make_unique<NodoClave>(veces, texto);
    t.nodos.emplace(nodo->texto, nodo.get());
    return nodo.release();
}

// The names this thread made last, by a hash of the text; each counted once for being here.
class Recientes {
public:
    ~Recientes() { vaciar(); }

    NodoClave* buscar(std::string_view texto) {
        NodoClave*& hueco = huecos_[std::hash<std::string_view>{}(texto) % HUECOS];
        if (hueco && hueco->texto == texto) {
            hueco->cuenta.fetch_add(1, std::memory_order_relaxed);
            return hueco;
        }
        NodoClave* const nodo = tomar(texto, 2);
        NodoClave* const anterior = std::exchange(hueco, nodo);
        if (anterior)
            soltar(anterior);
        return nodo;
    }

    void vaciar() noexcept {
        for (NodoClave*& hueco : huecos_)
            if (hueco)
                soltar(std::exchange(hueco, nullptr));
    }

    static void soltar(NodoClave* nodo) noexcept;

private:
    static constexpr std::size_t HUECOS = 64;
    std::array<NodoClave*, HUECOS> huecos_{};
};

thread_local Recientes recientes;

void Recientes::soltar(NodoClave* nodo) noexcept {
    std::size_t cuenta = nodo->cuenta.load(std::memory_order_relaxed);
    while (cuenta > 1)
        if (nodo->cuenta.compare_exchange_weak(cuenta, cuenta - 1, std::memory_order_release,
                                               std::memory_order_relaxed))
            return;
    // Perhaps the last: only the table could hand it out again, and it does so under the same mutex.
    Tabla& t = tabla();
    {
        const std::lock_guard cerrado(t.cerrojo);
        if (nodo->cuenta.fetch_sub(1, std::memory_order_acq_rel) != 1)
            return;
        t.nodos.erase(std::string_view(nodo->texto));
    }
    delete nodo;
}

} // namespace

Clave::Clave(std::string_view texto)
    : nodo_(recientes.buscar(texto)) {}

void Clave::_soltar(NodoClave* nodo) noexcept {
    Recientes::soltar(nodo);
}

std::size_t claves_vivas() {
    Tabla& t = tabla();
    const std::lock_guard cerrado(t.cerrojo);
    return t.nodos.size();
}

void olvidar_claves_recientes() noexcept {
    recientes.vaciar();
}

} // namespace zunvela
