#include "crypto/pbkdf2.hpp"

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "bytes_prueba.hpp"
#include "crypto/cifrado.hpp"
#include "crypto/derivacion_paralela.hpp"

namespace zunvela {
namespace {

using pruebas::bytes_de;
using pruebas::hex;

Bytes pbkdf2(const Bytes& password, const Bytes& salt, int iteraciones, std::size_t largo, ViaPbkdf2 via) {
    Bytes salida(largo);
    pbkdf2_sha256(password, salt, iteraciones, salida, via);
    return salida;
}

TEST(Pbkdf2, ComprobacionInicialEligeLaViaRapida) {
    // Equal results cannot tell which route ran, so the choice of the fast one needs this check of
    // its own.
    EXPECT_TRUE(pbkdf2_rapido_activo());
}

// RFC 7914, section 11: the PBKDF2-HMAC-SHA256 test vectors, whole.
TEST(Pbkdf2, VectoresRfc7914) {
    struct Vector {
        std::string_view password, salt;
        int iteraciones;
        std::string_view salida_hex;
    };
    const Vector vectores[] = {
        {"passwd", "salt", 1,
         "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
         "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
        {"Password", "NaCl", 80000,
         "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
         "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d"},
    };
    for (const auto& v : vectores) {
        for (const ViaPbkdf2 via : {ViaPbkdf2::rapida, ViaPbkdf2::referencia, ViaPbkdf2::automatica}) {
            SCOPED_TRACE(std::string(v.password) + " via " + std::to_string(static_cast<int>(via)));
            // 64 bytes are two SHA-256 outputs, so the second block and its counter are checked
            // too.
            EXPECT_EQ(pbkdf2(bytes_de(v.password), bytes_de(v.salt), v.iteraciones, 64, via),
                      hex(v.salida_hex));
        }
    }
}

// The fast path against OpenSSL's PKCS5_PBKDF2_HMAC over random inputs: passwords on both sides of the
// 64-byte block (hashed first when longer), any byte values, empty salts and passwords, output lengths that
// end inside a block.
TEST(Pbkdf2, IgualQueLaReferenciaEnMilCasosAlAzar) {
    // The fixed seed repeats the same cases on every run with the same library, so a failing case
    // number can be run again.
    std::mt19937 azar(20240315);
    const auto entre = [&](int a, int b) {
        return std::uniform_int_distribution<int>(a, b)(azar);
    };
    const auto bytes_al_azar = [&](int n) {
        Bytes b(static_cast<std::size_t>(n));
        for (auto& c : b)
            c = static_cast<unsigned char>(entre(0, 255));
        return b;
    };
    const std::string_view utf8[] = {"Ñandú", "contraseña", "€", "🔐", "日本語", "çà"};
    int largos_cubiertos[3] = {}; // up to 64, 65..150, exactly 64 or 65
    for (int caso = 0; caso < 1200; ++caso) {
        Bytes password;
        if (caso % 4 == 0) {
            // Valid UTF-8 text, as the program passes it.
            const int piezas = entre(0, 30);
            for (int i = 0; i < piezas; ++i) {
                const std::string_view p = utf8[entre(0, 5)];
                password.insert(password.end(), p.begin(), p.end());
            }
            password.resize(std::min<std::size_t>(password.size(), 150));
        } else {
            // The 24 cases with remainder 1 are drawn from 63 to 66 bytes, as lengths of 64 and 65
            // would otherwise be rare. None is lost to the branch above, because their numbers are
            // odd.
            password = bytes_al_azar(caso % 50 == 1 ? entre(63, 66) : entre(0, 150));
        }
        ++largos_cubiertos[password.size() <= 64 ? 0 : 1];
        if (password.size() == 64 || password.size() == 65)
            ++largos_cubiertos[2];
        const Bytes salt = bytes_al_azar(caso % 10 == 0 ? 0 : entre(1, 40));
        // Twelve cases go to about a thousand iterations; the others stay at 50 or fewer, which
        // keeps the run short.
        const int iteraciones = caso % 100 == 7 ? entre(990, 1100) : entre(1, 50);
        const auto largo = static_cast<std::size_t>(entre(1, 100));

        SCOPED_TRACE("caso " + std::to_string(caso) + ": password " + std::to_string(password.size()) +
                     " bytes, salt " + std::to_string(salt.size()) + ", " + std::to_string(iteraciones) +
                     " iteraciones, " + std::to_string(largo) + " bytes");
        const Bytes referencia = pbkdf2(password, salt, iteraciones, largo, ViaPbkdf2::referencia);
        ASSERT_EQ(pbkdf2(password, salt, iteraciones, largo, ViaPbkdf2::rapida), referencia);
    }
    // Fails if the random lengths stop reaching both sides of the block limit, which the
    // comparisons alone would not show.
    EXPECT_GT(largos_cubiertos[0], 100);
    EXPECT_GT(largos_cubiertos[1], 100);
    EXPECT_GT(largos_cubiertos[2], 5);
}

TEST(Pbkdf2, ArgumentosFueraDeRango) {
    const Bytes salt = bytes_de("sal");
    for (const ViaPbkdf2 via : {ViaPbkdf2::rapida, ViaPbkdf2::referencia, ViaPbkdf2::automatica}) {
        // The filler shows that a rejected call writes nothing to the output.
        Bytes salida(32, 0xAA);
        EXPECT_THROW(pbkdf2_sha256(salt, salt, 0, salida, via), std::invalid_argument);
        EXPECT_THROW(pbkdf2_sha256(salt, salt, -5, salida, via), std::invalid_argument);
        EXPECT_EQ(salida, Bytes(32, 0xAA));
        // An empty output is a valid request, unlike zero iterations.
        EXPECT_NO_THROW(pbkdf2_sha256(salt, salt, 1, std::span<unsigned char>(), via));
    }
}

// ---- A derivation on its own thread

TEST(DerivacionParalela, DaLaMismaClaveEnSuHiloYEnElDeQuienLaPide) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    const Secreto esperada = derivar_clave("Ñandú-clave", salt, 50);
    for (const bool en_paralelo : {true, false}) {
        SCOPED_TRACE(en_paralelo);
        std::string password = "Ñandú-clave";
        Bytes copia_salt = salt;
        DerivacionParalela d(password, copia_salt, 50, ViaPbkdf2::automatica, en_paralelo);
        // The inputs are copied: the caller may overwrite its own at once.
        borrar(password);
        copia_salt.assign(copia_salt.size(), 0);
        EXPECT_EQ(d.clave(), esperada);
        // The key is handed over once; asking for it again is an error of the caller.
        EXPECT_THROW(d.clave(), std::logic_error);
    }
}

TEST(DerivacionParalela, ErroresLleganAQuienPideLaClave) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    for (const bool en_paralelo : {true, false}) {
        // Zero iterations is out of range, yet the constructor does not throw: the error waits for
        // clave, with or without a thread.
        DerivacionParalela d("x", salt, 0, ViaPbkdf2::automatica, en_paralelo);
        EXPECT_THROW(d.clave(), std::invalid_argument);
    }
}

TEST(DerivacionParalela, DescartadaYMovidaTerminaSinQuienLaEspere) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    std::vector<DerivacionParalela> descartadas;
    for (int i = 0; i < 8; ++i) {
        DerivacionParalela d("clave", salt, 2000);
        d.descartar();
        // As the vector grows it moves the objects again, while their threads may still be
        // deriving.
        descartadas.push_back(std::move(d));
    }
    descartadas.clear(); // joins every thread; nothing is left running
    // Zero iterations would make a derivation fail, so one attempted here could show as an error.
    DerivacionParalela sin_hilo("clave", salt, 0, ViaPbkdf2::automatica, false);
    sin_hilo.descartar(); // never derived, never throws
}

} // namespace
} // namespace zunvela
