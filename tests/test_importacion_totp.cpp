// One-time code secrets through the import and export formats: in whole, and giving the codes the RFC math
// gives (the expected codes were worked out apart with Python's hmac).

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "crypto/totp.hpp"
#include "store/archivo_atomico.hpp"
#include "store/exportar.hpp"
#include "store/importacion/lectura.hpp"
#include "store/importacion/plan.hpp"

namespace zunvela::pruebas {
namespace {

using namespace importacion;

const auto INSTANTE = std::chrono::system_clock::time_point(std::chrono::seconds(1111111109));

std::vector<EntradaBoveda> importadas(const std::string& bytes) {
    return planificar(leer_importacion(bytes).filas, CATEGORIAS_INI(), {}, Json::array({"*"})).nuevas;
}

const EntradaBoveda* de_nombre(const std::vector<EntradaBoveda>& entradas, const std::string& nombre) {
    for (const EntradaBoveda& e : entradas)
        if (texto_de(e, "nombre") == nombre)
            return &e;
    ADD_FAILURE() << "no hay " << nombre;
    return nullptr;
}

std::string codigo_de(const EntradaBoveda& e) {
    const LecturaTotp l = leer_totp(texto_de(e, "totp"));
    EXPECT_TRUE(l.totp) << texto_de(e, "totp") << ": " << l.error;
    return l.totp ? codigo_totp(*l.totp, INSTANTE) : std::string();
}

TEST(ImportacionTotp, LosCamposTimeOtpDeKeePassSeLeenComoUnEnlace) {
    const auto entradas =
        importadas(leer_bytes(std::filesystem::path(ZUNVELA_FIXTURES) / "keepass_timeotp.xml"));
    ASSERT_EQ(entradas.size(), 4u);
    struct Caso {
        const char* nombre;
        const char* codigo;
    };
    // SHA-256, 8 digits, 60 s; the key as text; the key in hexadecimal with a space.
    for (const Caso c : {Caso{"Hosting", "40857319"}, Caso{"Banco", "081804"}, Caso{"Hacienda", "081804"}}) {
        const EntradaBoveda* e = de_nombre(entradas, c.nombre);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(codigo_de(*e), c.codigo) << c.nombre;
        EXPECT_FALSE(e->contains("campos")) << e->dump();
    }
    EXPECT_EQ(texto_de(*de_nombre(entradas, "Hosting"), "totp"),
              "otpauth://totp/"
              "Hosting:admin%40oficina.es?secret=GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQGEZA"
              "&issuer=Hosting&algorithm=SHA256&digits=8&period=60");
    // A secret that does not decode is not lost: the fields stay as they came.
    const EntradaBoveda* roto = de_nombre(entradas, "Roto");
    ASSERT_NE(roto, nullptr);
    EXPECT_EQ(texto_de(*roto, "totp"), "");
    EXPECT_EQ(roto->at("campos"), (Json::array({Json{{"nombre", "TimeOtp-Secret-Hex"}, {"valor", "31G"}},
                                                Json{{"nombre", "TimeOtp-Length"}, {"valor", "8"}}})));
}

// Every format in, then out through both exports and in again: the secret whole and the same code.
TEST(ImportacionTotp, IdaYVueltaConservaElSecretoYElCodigo) {
    struct Caso {
        std::string origen;
        const char* nombre;
        const char* codigo;
    };
    const std::string bitwarden_csv =
        "folder,favorite,type,name,notes,fields,reprompt,login_uri,login_username,login_password,login_totp\n"
        "Bancos,,login,Banco,,,0,https://banco.es,caja,Clave-1,JBSWY3DPEHPK3PXP\n";
    const auto fixture = [](const char* n) {
        return leer_bytes(std::filesystem::path(ZUNVELA_FIXTURES) / n);
    };
    const std::vector<Caso> casos = {
        {fixture("bitwarden.json"), "Twitter de la oficina", "071271"},
        {bitwarden_csv, "Banco", "071271"},
        {fixture("keepassxc.csv"), "Correo de la oficina", "343526"},
        {fixture("keepass.xml"), "CaixaBank", "343526"},
        {fixture("keepass_timeotp.xml"), "Hosting", "40857319"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const auto entradas = importadas(c.origen);
        const EntradaBoveda* e = de_nombre(entradas, c.nombre);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(codigo_de(*e), c.codigo);
        for (const std::string& salida : {exportar_bitwarden({e}), exportar_csv({e})}) {
            const auto vuelta = importadas(salida);
            ASSERT_EQ(vuelta.size(), 1u);
            EXPECT_EQ(texto_de(vuelta[0], "totp"), texto_de(*e, "totp"));
            EXPECT_EQ(codigo_de(vuelta[0]), c.codigo);
        }
    }
}

} // namespace
} // namespace zunvela::pruebas
