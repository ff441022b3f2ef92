#include "crypto/sobres.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"

namespace zunvela {
namespace {

const DestinoSobre DESTINO{.proposito = "conjunto", .conjunto = "c1", .version = 3, .lector = "ana"};

TEST(Sobres, UnParAbreLoQueSeLeEnvuelve) {
    const ParClaves par = par_nuevo();
    EXPECT_EQ(par.publica.size(), LARGO_X25519);
    EXPECT_EQ(publica_de(par.privada), par.publica);
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    const std::string sobre = envolver_a(par.publica, clave, DESTINO);
    EXPECT_EQ(abrir_sobre(par.privada, sobre, DESTINO), clave);
    // Each wrap draws its own ephemeral key.
    EXPECT_NE(envolver_a(par.publica, clave, DESTINO), sobre);
}

TEST(Sobres, UnSobreLlevadoAOtroDestinoNoAbre) {
    const ParClaves par = par_nuevo();
    const std::string sobre = envolver_a(par.publica, secreto_aleatorio(LARGO_CLAVE), DESTINO);
    const std::vector<DestinoSobre> otros = {
        {.proposito = "boveda", .conjunto = "c1", .version = 3, .lector = "ana"},
        {.proposito = "conjunto", .conjunto = "c2", .version = 3, .lector = "ana"},
        {.proposito = "conjunto", .conjunto = "c1", .version = 4, .lector = "ana"},
        {.proposito = "conjunto", .conjunto = "c1", .version = 3, .lector = "luis"},
        // The pieces are delimited: moving a character from one to the next is another destination.
        {.proposito = "conjunto", .conjunto = "c", .version = 3, .lector = "1ana"},
    };
    for (const DestinoSobre& d : otros)
        EXPECT_THROW(abrir_sobre(par.privada, sobre, d), ErrorDescifrado) << d.conjunto << d.lector;
    EXPECT_THROW(abrir_sobre(par_nuevo().privada, sobre, DESTINO), ErrorDescifrado);
}

TEST(Sobres, CualquierByteAlteradoSeRechaza) {
    const ParClaves par = par_nuevo();
    const Bytes crudo = _b64d(envolver_a(par.publica, secreto_aleatorio(LARGO_CLAVE), DESTINO));
    for (std::size_t i = 0; i < crudo.size(); ++i) {
        Bytes alterado = crudo;
        alterado[i] ^= 0x01;
        EXPECT_THROW(abrir_sobre(par.privada, _b64e(alterado), DESTINO), ErrorDescifrado) << i;
    }
    Bytes corto(crudo.begin(), crudo.end() - 1);
    EXPECT_THROW(abrir_sobre(par.privada, _b64e(corto), DESTINO), ErrorDescifrado);
    EXPECT_THROW(abrir_sobre(par.privada, "no es base64!", DESTINO), ErrorDescifrado);
    // A low-order public key in place of the ephemeral one gives no usable secret.
    Bytes cero = crudo;
    std::fill(cero.begin(), cero.begin() + LARGO_X25519, 0);
    EXPECT_THROW(abrir_sobre(par.privada, _b64e(cero), DESTINO), ErrorDescifrado);
}

TEST(Sobres, LoSelladoConDatosAsociadosSoloAbreConLosMismos) {
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    const std::string texto = "secreto de lola";
    const auto datos = std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size());
    const std::string ligado = texto_ligado({"entrada", "e1"});
    const std::string blob = cifrar_ligado(clave, datos, ligado);
    const Secreto claro = descifrar_ligado(clave, blob, ligado);
    EXPECT_EQ(std::string(claro.begin(), claro.end()), texto);
    EXPECT_THROW(descifrar_ligado(clave, blob, texto_ligado({"entrada", "e2"})), ErrorDescifrado);
    EXPECT_THROW(descifrar(clave, blob), ErrorDescifrado);
    EXPECT_THROW(descifrar_ligado(secreto_aleatorio(LARGO_CLAVE), blob, ligado), ErrorDescifrado);
    EXPECT_NE(texto_ligado({"ab", "c"}), texto_ligado({"a", "bc"}));
}

// One key prepared for many values: each opens as on its own, and one refused (another binding, an altered
// byte, another key's) leaves nothing behind that spoils the next.
TEST(Sobres, UnDescifradoParaMuchosValoresAbreCadaUnoComoSolo) {
    const Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    const auto sellar = [&](const std::string& texto, const std::string& ligado) {
        return cifrar_ligado(
            clave, std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size()), ligado);
    };
    Bytes alterado = _b64d(sellar("tercero", texto_ligado({"entrada", "e3"})));
    alterado.back() ^= 0x01;
    const std::string ajeno = cifrar_ligado(secreto_aleatorio(LARGO_CLAVE), Bytes{'x'}, texto_ligado({"e"}));
    struct Caso {
        std::string blob;
        std::string ligado;
        std::optional<std::string> claro;
    };
    const std::vector<Caso> casos = {
        {sellar("primero", texto_ligado({"entrada", "e1"})), texto_ligado({"entrada", "e1"}), "primero"},
        {sellar("segundo", texto_ligado({"entrada", "e2"})), texto_ligado({"entrada", "e1"}), std::nullopt},
        {sellar("", texto_ligado({"entrada", "e2"})), texto_ligado({"entrada", "e2"}), ""},
        {_b64e(alterado), texto_ligado({"entrada", "e3"}), std::nullopt},
        {sellar("cuarto", texto_ligado({"entrada", "e4"})), texto_ligado({"entrada", "e4"}), "cuarto"},
        {ajeno, texto_ligado({"e"}), std::nullopt},
        {"no es base64!", texto_ligado({"e"}), std::nullopt},
        {sellar("quinto, más largo que un bloque", "x"), "x", "quinto, más largo que un bloque"},
    };
    DescifradoLigado abridor(clave);
    // And all of them one after another into one buffer, which keeps what it had when one is refused.
    Secreto junto;
    std::string esperado;
    for (const Caso& c : casos) {
        if (!c.claro) {
            EXPECT_THROW(abridor.abrir(c.blob, c.ligado), ErrorDescifrado) << c.ligado;
            EXPECT_THROW(abridor.abrir_en(c.blob, c.ligado, junto, 3), ErrorDescifrado) << c.ligado;
            EXPECT_EQ(std::string(junto.begin(), junto.end()), esperado);
            continue;
        }
        const Secreto claro = abridor.abrir(c.blob, c.ligado, 3);
        ASSERT_EQ(claro.size(), c.claro->size() + 3);
        EXPECT_EQ(std::string(claro.begin(), claro.end() - 3), *c.claro);
        EXPECT_EQ(std::string(claro.end() - 3, claro.end()), std::string(3, '\0'));
        EXPECT_EQ(abridor.abrir_en(c.blob, c.ligado, junto, 3), c.claro->size());
        esperado += *c.claro + std::string(3, '\0');
        EXPECT_EQ(std::string(junto.begin(), junto.end()), esperado);
    }
    EXPECT_THROW(DescifradoLigado(Bytes(LARGO_CLAVE - 1)), ErrorDescifrado);
}

} // namespace
} // namespace zunvela
