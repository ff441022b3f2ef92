#pragma once
// Where the records' small pieces live. A large vault is over a million of them (a text's header, a list's or
// an object's header, a one-item list), each of 8 to 32 bytes, and the C library keeps up to 16 bytes of its
// own beside each: a tenth of the open vault. Here they are cut from shared slabs with nothing beside them.

#include <cstddef>
#include <memory>
#include <new>

namespace zunvela {

namespace piezas {

// Blocks of 1 to MAYOR bytes, aligned to 8; safe from any thread. Slabs left empty go back to the system, all
// but the last of each size.
inline constexpr std::size_t MAYOR = 32;
void* tomar(std::size_t bytes);
void soltar(void* p, std::size_t bytes) noexcept;
// Slabs held now, for tests.
std::size_t losas();
// Tests only: run before each block is taken, so that a test can make any of them fail (what it throws is
// the block's failure). Null, as the program leaves it, costs one load.
using AntesDeTomar = void (*)();
void al_tomar(AntesDeTomar antes) noexcept;

} // namespace piezas

template <typename T> class AsignadorJson {
public:
    using value_type = T;

    AsignadorJson() noexcept = default;
    template <typename U> AsignadorJson(const AsignadorJson<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (de_piezas(n))
            return static_cast<T*>(piezas::tomar(n * sizeof(T)));
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (de_piezas(n))
            piezas::soltar(p, n * sizeof(T));
        else
            std::allocator<T>().deallocate(p, n);
    }

    template <typename U> bool operator==(const AsignadorJson<U>&) const noexcept { return true; }

private:
    static constexpr bool de_piezas(std::size_t n) noexcept {
        return alignof(T) <= 8 && n <= piezas::MAYOR / sizeof(T);
    }
};

} // namespace zunvela
