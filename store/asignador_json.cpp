#include "store/asignador_json.hpp"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

#include "store/sanitizador.hpp"

#ifdef ZUNVELA_CON_ASAN
#include <sanitizer/asan_interface.h>
#define ENVENENAR(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define SANAR(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ENVENENAR(p, n) static_cast<void>(n)
#define SANAR(p, n) static_cast<void>(n)
#endif

namespace zunvela::piezas {

namespace {

// A slab is found from any of its blocks by its alignment.
constexpr std::size_t TAM_LOSA = std::size_t{1} << 18;
constexpr std::size_t GRANO = 8;
constexpr std::size_t CLASES = MAYOR / GRANO;

// Sits at the start of its slab and is guarded by the lock of its size's Clase. Blocks from `tope`
// to `fin` have not been handed out since the slab was made or last reset.
struct Losa {
    Losa* siguiente = nullptr; // among the slabs of its size with room
    Losa* anterior = nullptr;
    bool con_sitio = false;
    void* libres = nullptr; // freed blocks, each holding the next
    char* tope = nullptr;   // the first block never handed out
    char* fin = nullptr;
    std::size_t usados = 0;
};

constexpr std::size_t CABECERA = (sizeof(Losa) + 15) / 16 * 16;

class Cerrojo {
public:
    void lock() noexcept {
        // Acquire here pairs with the release in unlock, so a new holder sees the previous one's
        // changes to the lists.
        for (int vuelta = 0; bandera_.test_and_set(std::memory_order_acquire); ++vuelta)
            if (vuelta > 64)
                std::this_thread::yield();
    }
    void unlock() noexcept { bandera_.clear(std::memory_order_release); }

private:
    std::atomic_flag bandera_ = ATOMIC_FLAG_INIT;
};

struct Clase {
    Cerrojo cerrojo;
    Losa* con_sitio = nullptr;
    std::size_t losas = 0;
};

std::array<Clase, CLASES>& clases() {
    // Never destroyed: records in static storage are freed after the end of main.
    static auto* c = new std::array<Clase, CLASES>();
    return *c;
}

std::uintptr_t alinear(void* p) noexcept {
    return (reinterpret_cast<std::uintptr_t>(p) + TAM_LOSA - 1) & ~(TAM_LOSA - 1);
}

// TAM_LOSA bytes of fresh memory aligned to TAM_LOSA.
void* mapear_losa() {
#ifdef _WIN32
    // A reservation is released whole or not at all: reserve twice the size to find an aligned address, let
    // it go and take the slab there; another thread may take the place meanwhile, then try again.
    for (int intento = 0; intento < 16; ++intento) {
        void* m = VirtualAlloc(nullptr, 2 * TAM_LOSA, MEM_RESERVE, PAGE_NOACCESS);
        if (!m)
            break;
        const std::uintptr_t alineado = alinear(m);
        VirtualFree(m, 0, MEM_RELEASE);
        if (void* l = VirtualAlloc(reinterpret_cast<void*>(alineado), TAM_LOSA, MEM_RESERVE | MEM_COMMIT,
                                   PAGE_READWRITE))
            return l;
    }
    throw std::bad_alloc();
#else
    // Twice the size mapped, then trimmed to an aligned slab.
    void* m = mmap(nullptr, 2 * TAM_LOSA, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    const auto inicio = reinterpret_cast<std::uintptr_t>(m);
    const std::uintptr_t alineado = alinear(m);
    if (alineado > inicio)
        munmap(m, alineado - inicio);
    if (const std::uintptr_t sobra = inicio + 2 * TAM_LOSA - (alineado + TAM_LOSA); sobra > 0)
        munmap(reinterpret_cast<void*>(alineado + TAM_LOSA), sobra);
    return reinterpret_cast<void*>(alineado);
#endif
}

void desmapear_losa(void* l) noexcept {
#ifdef _WIN32
    VirtualFree(l, 0, MEM_RELEASE);
#else
    munmap(l, TAM_LOSA);
#endif
}

// The pages stay the slab's, but the system may take back what they hold.
void descartar(void* p, std::size_t n) noexcept {
#ifdef _WIN32
    VirtualAlloc(p, n, MEM_RESET, PAGE_READWRITE);
#else
    madvise(p, n, MADV_DONTNEED);
#endif
}

Losa* losa_nueva(std::size_t tam) {
    const auto alineado = reinterpret_cast<std::uintptr_t>(mapear_losa());
    auto* l = new (reinterpret_cast<void*>(alineado)) Losa;
    l->tope = reinterpret_cast<char*>(alineado) + CABECERA;
    l->fin = reinterpret_cast<char*>(alineado) + CABECERA + (TAM_LOSA - CABECERA) / tam * tam;
    ENVENENAR(l->tope, static_cast<std::size_t>(l->fin - l->tope));
    return l;
}

void meter(Clase& c, Losa* l) noexcept {
    l->anterior = nullptr;
    l->siguiente = c.con_sitio;
    if (c.con_sitio)
        c.con_sitio->anterior = l;
    c.con_sitio = l;
    l->con_sitio = true;
}

void sacar(Clase& c, Losa* l) noexcept {
    if (l->anterior)
        l->anterior->siguiente = l->siguiente;
    else
        c.con_sitio = l->siguiente;
    if (l->siguiente)
        l->siguiente->anterior = l->anterior;
    l->siguiente = l->anterior = nullptr;
    l->con_sitio = false;
}

// Sizes 1 to 8 give 0 and 25 to 32 give 3; 20 gives 27 / 8 - 1 = 2, the 24-byte class. Zero would
// wrap round, so callers raise it to 1 first.
std::size_t clase_de(std::size_t bytes) noexcept {
    return (bytes + GRANO - 1) / GRANO - 1;
}

std::atomic<AntesDeTomar> antes_de_tomar{nullptr};

} // namespace

void al_tomar(AntesDeTomar antes) noexcept {
    antes_de_tomar.store(antes, std::memory_order_relaxed);
}

void* tomar(std::size_t bytes) {
    if (const AntesDeTomar antes = antes_de_tomar.load(std::memory_order_relaxed))
        antes();
    if (bytes == 0)
        bytes = 1;
    const std::size_t k = clase_de(bytes);
    const std::size_t tam = (k + 1) * GRANO;
    Clase& c = clases()[k];
    std::lock_guard guarda(c.cerrojo);
    Losa* l = c.con_sitio;
    if (!l) {
        l = losa_nueva(tam);
        ++c.losas;
        meter(c, l);
    }
    void* p;
    if (l->libres) {
        p = l->libres;
        SANAR(p, tam);
        l->libres = *static_cast<void**>(p);
    } else {
        p = l->tope;
        SANAR(p, tam);
        l->tope += tam;
    }
    ++l->usados;
    if (!l->libres && l->tope == l->fin)
        sacar(c, l);
    return p;
}

void soltar(void* p, std::size_t bytes) noexcept {
    if (!p)
        return;
    if (bytes == 0)
        bytes = 1;
    const std::size_t k = clase_de(bytes);
    const std::size_t tam = (k + 1) * GRANO;
    Clase& c = clases()[k];
    auto* l = reinterpret_cast<Losa*>(reinterpret_cast<std::uintptr_t>(p) & ~(TAM_LOSA - 1));
    std::lock_guard guarda(c.cerrojo);
    *static_cast<void**>(p) = l->libres;
    l->libres = p;
    ENVENENAR(p, tam);
    --l->usados;
    if (!l->con_sitio)
        meter(c, l);
    if (l->usados != 0)
        return;
    if (l->siguiente || l->anterior) {
        sacar(c, l);
        --c.losas;
        SANAR(l, TAM_LOSA);
        desmapear_losa(l);
        return;
    }
    // The last slab of its size stays, so that one piece taken and freed again and again does not map a slab
    // each time; what a vault left in it is given back when that was much.
    char* inicio = reinterpret_cast<char*>(l) + CABECERA;
    if (l->tope - inicio >= static_cast<std::ptrdiff_t>(TAM_LOSA / 4)) {
        l->libres = nullptr;
        l->tope = inicio;
        const std::uintptr_t pagina =
            (reinterpret_cast<std::uintptr_t>(inicio) + 4095) & ~std::uintptr_t{4095};
        descartar(reinterpret_cast<void*>(pagina), reinterpret_cast<std::uintptr_t>(l) + TAM_LOSA - pagina);
    }
}

std::size_t losas() {
    std::size_t n = 0;
    for (Clase& c : clases()) {
        std::lock_guard guarda(c.cerrojo);
        n += c.losas;
    }
    return n;
}

} // namespace zunvela::piezas
