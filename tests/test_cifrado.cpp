#include "crypto/cifrado.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "bytes_prueba.hpp"
#include "crypto/base64.hpp"

namespace zunvela {
namespace {

using pruebas::bytes_de;
using pruebas::hex;

// Low count for everything that does not prove the real one.
constexpr int ITER_PRUEBA = 2;

Bytes como_bytes(const Secreto& s) {
    return Bytes(s.begin(), s.end());
}

// PBKDF2-HMAC-SHA256 straight from OpenSSL, as the reference.
Bytes pbkdf2_referencia(std::string_view pwd, std::span<const unsigned char> salt, int iter) {
    // The size of the buffer is the key length requested, so this must match the 32 bytes that
    // derivar_clave returns.
    Bytes out(32);
    EXPECT_EQ(PKCS5_PBKDF2_HMAC(pwd.data(), static_cast<int>(pwd.size()), salt.data(),
                                static_cast<int>(salt.size()), iter, EVP_sha256(),
                                static_cast<int>(out.size()), out.data()),
              1);
    return out;
}

// ---- Key derivation and login hash

struct VectorPbkdf2 {
    std::string_view password;
    std::string_view salt;
    int iteraciones;
    // A longer derivation can be cut to compare: PBKDF2 computes its output in independent blocks,
    // of 32 bytes with SHA-256, so the first block does not depend on the length asked for.
    std::string_view primeros_32_hex;
};

TEST(DerivarClave, VectoresPublicados) {
    const VectorPbkdf2 vectores[] = {
        // RFC 7914, section 11 (dkLen 64; the first 32 bytes).
        {"passwd", "salt", 1, "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
        {"Password", "NaCl", 80000, "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"},
        // The RFC 6070 inputs with HMAC-SHA256.
        {"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
        {"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    };
    for (const auto& v : vectores) {
        SCOPED_TRACE(std::string(v.password) + " / " + std::to_string(v.iteraciones));
        const Secreto clave = derivar_clave(v.password, bytes_de(v.salt), v.iteraciones);
        EXPECT_EQ(como_bytes(clave), hex(v.primeros_32_hex));
    }
}

TEST(DerivarClave, CuentaRealDeIteraciones) {
    static_assert(PBKDF2_ITER == 600000);
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    // The reference passes the literal count, so a default argument drifting away from it shows up here.
    EXPECT_EQ(como_bytes(derivar_clave("clave maestra", salt)),
              pbkdf2_referencia("clave maestra", salt, 600000));
    // The login hash is the same derivation over the password with "auth::" in front, written as
    // Base64. Hashes already saved stop matching if the prefix, salt or count changes.
    EXPECT_EQ(hash_acceso("clave maestra", salt),
              _b64e(pbkdf2_referencia("auth::clave maestra", salt, 600000)));
}

TEST(DerivarClave, PasswordNoAsciiSobreSusBytesUtf8) {
    const std::string_view pwd = "Ñandú-contraseña-€-🔐";
    // The same text spelled byte by byte, independent of the compiler's character set.
    const std::string_view utf8 = "\xC3\x91"
                                  "and\xC3\xBA-contrase\xC3\xB1"
                                  "a-\xE2\x82\xAC-\xF0\x9F\x94\x90";
    ASSERT_EQ(pwd, utf8);
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    const Secreto a = derivar_clave(pwd, salt, ITER_PRUEBA);
    const Secreto b = derivar_clave(pwd, salt, ITER_PRUEBA);
    EXPECT_EQ(a, b);
    EXPECT_EQ(como_bytes(a), pbkdf2_referencia(utf8, salt, ITER_PRUEBA));
}

TEST(DerivarClave, SalYPasswordCambianLaClave) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    const Bytes otra_salt = bytes_aleatorios(LARGO_SALT);
    const Secreto base = derivar_clave("uno", salt, ITER_PRUEBA);
    EXPECT_NE(base, derivar_clave("uno", otra_salt, ITER_PRUEBA));
    EXPECT_NE(base, derivar_clave("dos", salt, ITER_PRUEBA));
    EXPECT_NE(base, derivar_clave("uno", salt, ITER_PRUEBA + 1));
}

TEST(DerivarClave, RechazaIteracionesNoPositivas) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    EXPECT_THROW(derivar_clave("x", salt, 0), std::invalid_argument);
    EXPECT_THROW(hash_acceso("x", salt, -1), std::invalid_argument);
}

TEST(HashAcceso, PrefijoSeparaHashDeClave) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    const std::string hash = hash_acceso("secreta", salt, ITER_PRUEBA);
    // 32 bytes make (32 + 2) / 3 * 4 = 44 characters.
    EXPECT_EQ(hash.size(), 44u);
    // The login hash must not be the derived key in Base64, or whoever can read the hash would
    // also hold the key.
    EXPECT_NE(hash, _b64e(derivar_clave("secreta", salt, ITER_PRUEBA)));
    EXPECT_EQ(hash, _b64e(pbkdf2_referencia("auth::secreta", salt, ITER_PRUEBA)));
    EXPECT_EQ(hash, hash_acceso("secreta", salt, ITER_PRUEBA));
}

// ---- Random source

TEST(Aleatorio, TamanosYVariacion) {
    EXPECT_TRUE(bytes_aleatorios(0).empty());
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    EXPECT_EQ(salt.size(), LARGO_SALT);
    // 24 characters hold 16 to 18 bytes, so a change of salt length outside that range shows here.
    EXPECT_EQ(_b64e(salt).size(), 24u);
    EXPECT_NE(bytes_aleatorios(32), bytes_aleatorios(32));
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    EXPECT_EQ(clave.size(), LARGO_CLAVE);
    EXPECT_NE(clave, secreto_aleatorio(LARGO_CLAVE));
}

// ---- Sealing and opening

class Sellado : public ::testing::Test {
protected:
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);

    // Every kind of refusal has to surface as ErrorDescifrado, so callers need to catch only one
    // type.
    void espera_fallo(std::string_view blob) const { EXPECT_THROW(descifrar(clave, blob), ErrorDescifrado); }
};

TEST_F(Sellado, DosSelladosDistintosAbrenIgual) {
    const Bytes datos = bytes_de("{\"entradas\": []}");
    const std::string a = cifrar(clave, datos);
    const std::string b = cifrar(clave, datos);
    // Each seal needs a fresh nonce: under GCM, reusing one with the same key reveals how two
    // plaintexts differ and weakens the tag. Equal blobs here would mean a repeated nonce.
    EXPECT_NE(a, b);
    EXPECT_NE(_b64d(a), _b64d(b));
    EXPECT_EQ(como_bytes(descifrar(clave, a)), datos);
    EXPECT_EQ(como_bytes(descifrar(clave, b)), datos);
}

TEST_F(Sellado, Tamanos) {
    const std::string vacio = cifrar(clave, Bytes{});
    // With no data only the 12-byte nonce and the 16-byte tag remain: 28 bytes, or 30 / 3 * 4 = 40
    // characters.
    EXPECT_EQ(vacio.size(), 40u);
    EXPECT_TRUE(descifrar(clave, vacio).empty());

    const Secreto clave_boveda = secreto_aleatorio(LARGO_CLAVE);
    const std::string envuelta = cifrar(clave, clave_boveda);
    // A wrapped 32-byte key takes 12 + 32 + 16 = 60 bytes, or 80 characters.
    EXPECT_EQ(envuelta.size(), 80u);
    EXPECT_EQ(descifrar(clave, envuelta), clave_boveda);

    const Bytes grande = bytes_aleatorios(100000);
    EXPECT_EQ(como_bytes(descifrar(clave, cifrar(clave, grande))), grande);

    // The third argument of descifrar asks for that many zero bytes after the plaintext, so 100000
    // bytes come back as 100064.
    Bytes con_relleno = grande;
    con_relleno.resize(grande.size() + 64, 0);
    EXPECT_EQ(como_bytes(descifrar(clave, cifrar(clave, grande), 64)), con_relleno);
}

TEST_F(Sellado, AbreConSaltosDeLinea) {
    std::string blob = cifrar(clave, bytes_de("hola"));
    blob.insert(20, "\r\n");
    blob += "\n";
    EXPECT_EQ(como_bytes(descifrar(clave, blob)), bytes_de("hola"));
}

TEST_F(Sellado, CualquierByteAlteradoFalla) {
    const Bytes original = _b64d(cifrar(clave, bytes_de("abcde")));
    ASSERT_EQ(original.size(), LARGO_NONCE + 5 + LARGO_TAG);
    for (std::size_t i = 0; i < original.size(); ++i) {
        // No mask is zero, so the byte really changes: in its lowest bit, its highest bit or all
        // eight. The positions run through nonce, ciphertext and tag alike.
        for (unsigned char mascara : {0x01, 0x80, 0xFF}) {
            SCOPED_TRACE(std::to_string(i) + " ^ " + std::to_string(mascara));
            Bytes alterado = original;
            alterado[i] ^= mascara;
            espera_fallo(_b64e(alterado));
        }
    }
}

TEST_F(Sellado, CortoOTruncadoFalla) {
    const Bytes original = _b64d(cifrar(clave, bytes_de("abcde")));
    for (std::size_t n = 0; n < original.size(); ++n) {
        SCOPED_TRACE(n);
        // Below 28 bytes there is no room for nonce and tag. From 28 to 32 there is, but the last
        // 16 bytes are then no longer the real tag, so authentication has to fail.
        espera_fallo(_b64e(std::span(original).first(n)));
    }
    Bytes extendido = original;
    extendido.push_back(0);
    espera_fallo(_b64e(extendido));
}

TEST_F(Sellado, Base64MaloFalla) {
    // These fail at different steps: "" and "@@@@" leave nothing after filtering, "QUJD" is valid
    // Base64 but only 3 bytes long, and the others have a wrong length or padding.
    for (std::string_view blob : {"", "abc", "Zg=a", "@@@@", "====", "QUJD"})
        espera_fallo(blob);
}

TEST_F(Sellado, OtraClaveFalla) {
    const Bytes salt = bytes_aleatorios(LARGO_SALT);
    const Secreto kek = derivar_clave("correcta", salt, ITER_PRUEBA);
    const std::string blob = cifrar(kek, bytes_de("clave de la bóveda"));
    EXPECT_THROW(descifrar(derivar_clave("incorrecta", salt, ITER_PRUEBA), blob), ErrorDescifrado);
    EXPECT_THROW(descifrar(derivar_clave("correcta", bytes_aleatorios(LARGO_SALT), ITER_PRUEBA), blob),
                 ErrorDescifrado);
    // The same blob still opens with the right password and salt, so the refusals above come from
    // the key and not from a bad blob.
    EXPECT_EQ(como_bytes(descifrar(derivar_clave("correcta", salt, ITER_PRUEBA), blob)),
              bytes_de("clave de la bóveda"));
}

TEST_F(Sellado, ClaveDeLongitudIncorrecta) {
    const Bytes corta(31), larga(33);
    // A wrong key length is an invalid argument when sealing, but when opening it is reported like
    // any other blob that does not open.
    EXPECT_THROW(cifrar(corta, bytes_de("x")), std::invalid_argument);
    EXPECT_THROW(cifrar(larga, bytes_de("x")), std::invalid_argument);
    const std::string blob = cifrar(clave, bytes_de("x"));
    EXPECT_THROW(descifrar(corta, blob), ErrorDescifrado);
    EXPECT_THROW(descifrar(Bytes{}, blob), ErrorDescifrado);
}

TEST_F(Sellado, PorPartesAbreComoUnSoloTrozo) {
    const Bytes datos = bytes_aleatorios(3 * 65536 + 7);
    // Piece lengths cycled through until the data runs out: empty pieces, pieces that leave one or two bytes
    // for the next group of three, pieces longer than the internal step.
    const std::vector<std::vector<std::size_t>> cortes{{1},     {2},        {3},     {0, 1, 5},
                                                       {65535}, {65537, 2}, {200000}};
    for (const auto& largos : cortes) {
        for (const std::size_t total :
             {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{100}, datos.size()}) {
            SCOPED_TRACE(std::to_string(largos.front()) + " / " + std::to_string(total));
            const auto por_piezas = [&](SelladoPorPartes& s) {
                // k advances on empty pieces too, so {0, 1, 5} keeps moving; a list of zeros alone
                // would never end. With a total of 100, sixteen rounds of 6 give 96, then come 0
                // and 1, and the 5 is trimmed to the 3 bytes left.
                for (std::size_t hecho = 0, k = 0; hecho < total; ++k) {
                    const std::size_t n = std::min(largos[k % largos.size()], total - hecho);
                    s.anadir(std::span(datos).subspan(hecho, n));
                    hecho += n;
                }
            };
            // Only half the real total is passed, so the blob must come out right even when more
            // data arrives than this number says.
            SelladoPorPartes sellado(clave, total / 2);
            por_piezas(sellado);
            const std::string blob = sellado.terminar();
            const Bytes esperado(datos.begin(), datos.begin() + static_cast<std::ptrdiff_t>(total));
            // Only the sizes can be compared, since two seals of the same data differ in their
            // bytes.
            EXPECT_EQ(blob.size(), cifrar(clave, esperado).size());
            EXPECT_EQ(como_bytes(descifrar(clave, blob)), esperado);
            // terminar closes the object for good: adding data, even an empty piece, or finishing
            // again is a logic error.
            EXPECT_THROW(sellado.anadir(esperado), std::logic_error);
            EXPECT_THROW(sellado.terminar(), std::logic_error);

            // The same blob handed on in pieces as it is made.
            std::string entregado;
            SelladoPorPartes a_salida(clave, [&](std::string_view pieza) { entregado += pieza; });
            por_piezas(a_salida);
            // terminar returns what the callback has not received yet, so leaving this out would
            // lose the end of the blob. Pieces it still passes to the callback land first, because
            // the right side is evaluated before the append.
            entregado += a_salida.terminar();
            EXPECT_EQ(entregado.size(), blob.size());
            EXPECT_EQ(como_bytes(descifrar(clave, entregado)), esperado);
        }
    }
    EXPECT_THROW(SelladoPorPartes(Bytes(31)), std::invalid_argument);
}

// Blobs laid out by hand as nonce | ciphertext | tag from the AES-256-GCM test cases of McGrew and Viega
// (13, 14 and 15, which have no associated data): files written by another tool must open.
TEST(Descifrar, VectoresGcm) {
    struct Caso {
        std::string_view clave, nonce, claro, cifrado, tag;
    };
    const Caso casos[] = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
         "d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
         "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
         "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
         "b094dac5d93471bdec1a502270e3cc6c"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.nonce));
        Bytes sellado = hex(c.nonce);
        // The order is fixed: ciphertext, then tag, after the nonce. The second case gives 12 + 16
        // + 16 = 44 bytes, and the first has no ciphertext, so its tag follows the nonce directly.
        for (const Bytes& parte : {hex(c.cifrado), hex(c.tag)})
            sellado.insert(sellado.end(), parte.begin(), parte.end());
        EXPECT_EQ(como_bytes(descifrar(hex(c.clave), _b64e(sellado))), hex(c.claro));
    }
}

// ---- Constant-time comparison

TEST(IgualesConstante, Casos) {
    struct Caso {
        std::string_view a, b;
        bool iguales;
    };
    // Prefixes are tried in both directions, so neither length alone may decide. The last pair has
    // an explicit length of 3 because it differs after a zero byte, where a comparison of C
    // strings would stop and call them equal.
    const Caso casos[] = {
        {"", "", true},        {"abc", "abc", true},
        {"abc", "abd", false}, {"abc", "ab", false},
        {"ab", "abc", false},  {"", "a", false},
        {"Abc", "abc", false}, {std::string_view("a\0b", 3), std::string_view("a\0c", 3), false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.a) + " | " + std::string(c.b));
        EXPECT_EQ(iguales_constante(c.a, c.b), c.iguales);
    }
}

} // namespace
} // namespace zunvela
