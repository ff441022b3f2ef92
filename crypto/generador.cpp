/*
 * Generates passwords by rejection at two levels: Sorteo drops bytes that would bias an index, and
 * generar_password drops whole draws that miss a chosen group. Redrawing everything, rather than
 * patching in the missing character, keeps every acceptable password equally likely.
 */
#include "crypto/generador.hpp"

#include <array>
#include <stdexcept>
#include <string_view>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "crypto/secreto.hpp"

namespace zunvela {

namespace {

constexpr std::string_view MINUSCULAS = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view MAYUSCULAS = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr std::string_view DIGITOS = "0123456789";
constexpr std::string_view SIMBOLOS = "!#$%&*+-?@_";

// Uniform indices below n from the secure random source, with random bytes drawn in batches.
class Sorteo {
public:
    // n has to be 1 to 256: zero would divide by zero, and a larger n would give a limit of 0 and
    // reject every byte. With all four groups n is 73, so the limit is 256 - 37 = 219 and each
    // index comes from exactly three byte values.
    explicit Sorteo(std::size_t n)
        : n_(n)
        , limite_(256 - 256 % n) {}

    std::size_t siguiente() {
        for (;;) {
            if (pos_ == lote_.size()) {
                if (RAND_bytes(lote_.data(), static_cast<int>(lote_.size())) != 1)
                    throw std::runtime_error("la fuente aleatoria del sistema ha fallado");
                pos_ = 0;
            }
            const unsigned b = lote_[pos_];
            // A byte is cleared as it is used, so the batch keeps no trace of the indices handed
            // out.
            lote_[pos_++] = 0;
            // Bytes at or above the largest multiple of n would favour the first characters.
            if (b < limite_)
                return b % n_;
        }
    }

private:
    std::size_t n_;
    unsigned limite_;
    Secreto lote_ = Secreto(64);
    // Starting at the end of the batch makes the first call fill it.
    std::size_t pos_ = 64;
};

} // namespace

std::string generar_password(int longitud, bool mayus, bool numeros, bool simbolos) {
    std::array<std::string_view, 4> grupos{};
    std::size_t cuantos = 0;
    grupos[cuantos++] = MINUSCULAS;
    if (mayus)
        grupos[cuantos++] = MAYUSCULAS;
    if (numeros)
        grupos[cuantos++] = DIGITOS;
    if (simbolos)
        grupos[cuantos++] = SIMBOLOS;
    // Fewer characters than groups could never cover them all, and the loop below would not end.
    // Testing for < 1 first keeps a negative length out of the cast.
    if (longitud < 1 || static_cast<std::size_t>(longitud) < cuantos)
        throw std::invalid_argument("longitud menor que el número de grupos elegidos");

    std::string pool;
    for (std::size_t g = 0; g < cuantos; ++g)
        pool += grupos[g];

    Sorteo sorteo(pool.size());
    // Indices into the pool rather than characters: the pool's order tells each character's group.
    Secreto indices(static_cast<std::size_t>(longitud));
    for (;;) {
        std::array<bool, 4> visto{};
        for (auto& i : indices) {
            i = static_cast<unsigned char>(sorteo.siguiente());
            // Walks the group ends until one lies above the index. With all groups they are 26,
            // 52, 62 and 73, so index 60 stops at g = 2, the digits.
            std::size_t g = 0, fin = grupos[0].size();
            while (i >= fin)
                fin += grupos[++g].size();
            visto[g] = true;
        }
        bool completo = true;
        for (std::size_t g = 0; g < cuantos; ++g)
            completo = completo && visto[g];
        if (completo)
            break;
        OPENSSL_cleanse(indices.data(), indices.size());
    }

    std::string password(indices.size(), '\0');
    for (std::size_t k = 0; k < indices.size(); ++k)
        password[k] = pool[indices[k]];
    return password;
}

} // namespace zunvela
