#pragma once
// Byte buffers that wipe themselves: keys, derived keys and decrypted plaintext never linger in freed memory.

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include <openssl/crypto.h>

namespace zunvela {

template <typename T> struct AsignadorLimpio {
    using value_type = T;
    AsignadorLimpio() noexcept = default;
    template <typename U> AsignadorLimpio(const AsignadorLimpio<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept {
        OPENSSL_cleanse(p, n * sizeof(T));
        ::operator delete(p);
    }
    template <typename U> bool operator==(const AsignadorLimpio<U>&) const noexcept { return true; }
};

using Bytes = std::vector<unsigned char>;
using Secreto = std::vector<unsigned char, AsignadorLimpio<unsigned char>>;
using TextoSecreto = std::basic_string<char, std::char_traits<char>, AsignadorLimpio<char>>;

// Wipes a plain string in place (for texts that had to pass through std::string).
inline void borrar(std::string& s) noexcept {
    if (!s.empty())
        OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

} // namespace zunvela
