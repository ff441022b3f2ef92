#include "store/almacen.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/reloj.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;

class AlmacenFormatos : public AlmacenPrueba {};

// The categories of a new vault as they are serialized: this order, a space after commas and
// colons, accents left as they are. It is pasted into expected text, so a change of spacing here
// fails the byte comparisons.
const std::string CATEGORIAS_TEXTO =
    R"([{"nombre": "Bancos", "color": "#3FA97C"}, {"nombre": "Email", "color": "#56A6C2"}, )"
    R"({"nombre": "Redes sociales", "color": "#D97BA1"}, {"nombre": "Proveedores", "color": "#D9A441"}, )"
    R"({"nombre": "Software", "color": "#9B7EDE"}, {"nombre": "Administración", "color": "#C96B5E"}, )"
    R"({"nombre": "Otros", "color": "#8DA3B5"}])";

// Replaces the first match alone. If the piece is missing the test is marked as failed, but the
// text comes back unchanged so that the caller can go on.
std::string reemplazar(std::string texto, const std::string& viejo, const std::string& nuevo) {
    const auto pos = texto.find(viejo);
    // EXPECT and not ASSERT: the fatal form returns without a value, which does not compile in a
    // function that returns a string.
    EXPECT_NE(pos, std::string::npos) << viejo;
    if (pos != std::string::npos)
        texto.replace(pos, viejo.size(), nuevo);
    return texto;
}

// Files as another copy of the program would have left them, with members this one does not know.
TEST_F(AlmacenFormatos, AbreArchivosHechosAManoYConservaLoDesconocido) {
    Secreto clave(32);
    for (std::size_t i = 0; i < clave.size(); ++i)
        clave[i] = static_cast<unsigned char>(0xA0 + i);

    auto registro = [&](const std::string& pwd, const char* rol, unsigned char semilla, const char* creado,
                        int intentos) {
        const Bytes salt_auth(16, semilla);
        const Bytes salt_kek(16, static_cast<unsigned char>(semilla + 1));
        return Json{{"rol", rol},
                    {"salt_auth", _b64e(salt_auth)},
                    {"hash", hash_acceso(pwd, salt_auth, ITER_PRUEBA)},
                    {"salt_kek", _b64e(salt_kek)},
                    {"clave_envuelta", cifrar(derivar_clave(pwd, salt_kek, ITER_PRUEBA), clave)},
                    {"creado", creado},
                    {"intentos", intentos},
                    {"bloqueado_hasta", ""}};
    };
    const Json zoe = registro(PWD_CARO, "usuario", 3, "2023-05-06 09:10", 1);
    Json archivo = {
        {"version", "0.9"},
        {"comentario", "no es nuestro"},
        {"usuarios", {{"zoe", zoe}, {"ana", registro(PWD_ANA, "admin", 9, "2023-01-02 08:15", 2)}}},
        {"otros", Json::array({1, 2})}};
    std::filesystem::create_directories(rutas.DATOS);
    escribir_bytes(rutas.F_USUARIOS, archivo.dump(1));

    const std::string texto =
        R"({"entradas": [{"nombre": "Correo Ñ", "usuario": "ana@ejemplo.es", "password": "Zr8$kWq@5nBv", )"
        R"("url": "https://correo.ejemplo.es/entrar?a=1&b=2", "categoria": "Email", )"
        R"("notas": "línea 1\nlínea \"2\" \\ fin", "acceso": ["*"], "id": "0123456789abcdef", )"
        R"("propietario": "ana", "creado": "2023-01-02", "modificado": "2023-01-02", )"
        R"("adjuntos": [{"tipo": "pin", "valor": [1, 2, {"x": null, "y": true}]}, []], "favorita": false}, )"
        R"({"nombre": "Solo zoe", "usuario": "", "password": "Hy3%pLm&9tRc", "url": "", "categoria": "Otros", )"
        R"("notas": "", "acceso": ["zoe"], "id": "fedcba9876543210", "propietario": "zoe", )"
        R"("creado": "2023-05-06", "modificado": "2023-06-07"}], )"
        R"("categorias": [{"nombre": "Email", "color": "#56A6C2", "icono": "✉️"}, {"nombre": "Otros", "color": "#8DA3B5"}], )"
        R"("esquema": 2, "meta": {"creada_por": "Íñigo", "etiquetas": ["a", {"b": {}}], "vacío": {}}})";
    escribir_bytes(rutas.F_BOVEDA, cifrar(clave, bytes_de(texto)));

    auto alm = abrir();
    ASSERT_FALSE(alm->usuarios_danados()) << alm->error_usuarios();
    ASSERT_EQ(par(alm->login("ana", PWD_ANA)), (Par{true, ""}));
    EXPECT_EQ(alm->boveda(), Json::parse(texto));
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"Correo Ñ", "Solo zoe"}));

    // The users file keeps only what it knows, in the order it was read.
    Json esperado_usuarios = {{"version", "1.0"}, {"usuarios", archivo["usuarios"]}};
    esperado_usuarios["usuarios"]["ana"]["intentos"] = 0;
    // Except the key pair a user gets at the first login, at the record's end.
    Json en_disco = usuarios_en_disco();
    for (const char* m : {M_PUBLICA, M_PRIVADA, M_SOBRE_BOVEDA, M_GENERACION_SOBRE, M_AVAL}) {
        EXPECT_TRUE(en_disco["usuarios"]["ana"].contains(m)) << m;
        en_disco["usuarios"]["ana"].erase(m);
    }
    EXPECT_EQ(en_disco, esperado_usuarios);

    const std::string id = alm->nueva_entrada(entrada("nueva", "Tq7#mPz!2wLx"));
    const std::string hoy = texto_local(ahora(), FMT_HOY);
    const std::string con_nueva = reemplazar(
        texto, R"("modificado": "2023-06-07"}], )",
        R"("modificado": "2023-06-07"}, {"nombre": "nueva", "usuario": "nueva@ejemplo.es", )"
        R"("password": "Tq7#mPz!2wLx", "url": "https://nueva.ejemplo.es", "categoria": "Otros", "notas": "", )"
        R"("acceso": ["*"], "id": ")" +
            id + R"(", "propietario": "ana", "creado": ")" + hoy + R"(", "modificado": ")" + hoy +
            R"("}], )");
    EXPECT_EQ(texto_boveda_en_disco(clave), con_nueva);

    ASSERT_TRUE(alm->editar_entrada("0123456789abcdef", EntradaBoveda{{"notas", "cambiada"}}));
    // The edit notes when the member changed, in a member of its own at the end.
    EXPECT_EQ(
        texto_boveda_en_disco(clave),
        reemplazar(
            reemplazar(con_nueva, R"("notas": "línea 1\nlínea \"2\" \\ fin")", R"("notas": "cambiada")"),
            R"("favorita": false})",
            R"("favorita": false, "cambios": {"notas": ")" + texto_local(ahora(), FMT_BLOQUEO) + R"("}})"));

    alm->bloquear();
    ASSERT_TRUE(alm->login("zoe", PWD_CARO).ok);
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"Correo Ñ", "Solo zoe", "nueva"}));
    EXPECT_EQ(alm->usuarios().at("zoe").at("creado"), zoe.at("creado"));
}

TEST_F(AlmacenFormatos, BytesDeAmbosArchivos) {
    auto alm = preparar();
    const std::string vacia = R"({"entradas": [], "categorias": )" + CATEGORIAS_TEXTO + "}";
    EXPECT_EQ(texto_boveda_en_disco(clave_de("ana", PWD_ANA)), vacia);

    alm->crear_usuario("Íñigo", PWD_BETO, ROL_USUARIO);
    alm->bloquear();
    for (int i = 0; i < 5; ++i)
        alm->login("Íñigo", "mala");
    const std::string fin_bloqueo = texto_local(ahora() + 5min, FMT_BLOQUEO);

    const Json u = usuarios_en_disco().at("usuarios");
    auto registro = [&](const std::string& nombre, const std::string& intentos, const std::string& hasta) {
        const Json& r = u.at(nombre);
        auto texto = [&](const char* m) {
            return r.at(m).get<std::string>();
        };
        return "  \"" + nombre + "\": {\n" +                           //
               "   \"rol\": \"" + texto("rol") + "\",\n" +             //
               "   \"salt_auth\": \"" + texto("salt_auth") + "\",\n" + //
               "   \"hash\": \"" + texto("hash") + "\",\n" +           //
               "   \"salt_kek\": \"" + texto("salt_kek") + "\",\n" +   //
               "   \"clave_envuelta\": \"" + texto("clave_envuelta") + "\",\n" + "   \"creado\": \"" +
               texto_local(ahora(), FMT_AHORA) + "\",\n" +                           //
               "   \"intentos\": " + intentos + ",\n" +                              //
               "   \"bloqueado_hasta\": \"" + hasta + "\",\n" +                      //
               "   \"cambiado\": \"" + texto_local(ahora(), FMT_BLOQUEO) + "\",\n" + //
               "   \"clave_publica\": \"" + texto(M_PUBLICA) + "\",\n" +             //
               "   \"clave_privada\": \"" + texto(M_PRIVADA) + "\",\n" +             //
               "   \"clave_boveda_publica\": \"" + texto(M_SOBRE_BOVEDA) + "\",\n" + //
               "   \"generacion_clave_publica\": 0,\n" +                             //
               "   \"aval\": \"" + texto(M_AVAL) + "\"\n" +                          //
               "  }";
    };
    const std::string esperado = "{\n \"version\": \"1.0\",\n \"usuarios\": {\n" + registro("ana", "0", "") +
                                 ",\n" + registro("Íñigo", "5", fin_bloqueo) + "\n }\n}";
    std::string escrito = leer_bytes(rutas.F_USUARIOS);
    if (!escrito.empty() && escrito.back() == '\n')
        escrito.pop_back();
    EXPECT_EQ(escrito, esperado);
    EXPECT_EQ(u.at("ana").at("rol"), "admin");
    EXPECT_EQ(u.at("Íñigo").at("rol"), "usuario");

    // A reader without a key pair yet (as a user who has not logged in since the upgrade) keeps the entry in
    // the open form, whose bytes these are.
    Json sin_par = usuarios_en_disco();
    for (const char* m : {M_PUBLICA, M_PRIVADA, M_SOBRE_BOVEDA, M_GENERACION_SOBRE, M_AVAL})
        sin_par["usuarios"]["Íñigo"].erase(m);
    escribir_bytes(rutas.F_USUARIOS, sin_par.dump(1));
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    EntradaBoveda d = entrada("Café Ñandú", "Zr8$kWq@5nBv", Json::array({"Íñigo", "ana"}), "Administración");
    d["notas"] = "línea 1\nlínea 2\t«fin» 🔑";
    const std::string id = alm->nueva_entrada(d);
    const std::string hoy = texto_local(ahora(), FMT_HOY);
    const std::string texto = R"({"entradas": [{"nombre": "Café Ñandú", "usuario": "Café Ñandú@ejemplo.es", )"
                              R"("password": "Zr8$kWq@5nBv", "url": "https://Café Ñandú.ejemplo.es", )"
                              R"("categoria": "Administración", "notas": "línea 1\nlínea 2\t«fin» 🔑", )"
                              R"("acceso": ["Íñigo", "ana"], "id": ")" +
                              id + R"(", "propietario": "ana", "creado": ")" + hoy + R"(", "modificado": ")" +
                              hoy + R"("}], "categorias": )" + CATEGORIAS_TEXTO + "}";
    EXPECT_EQ(texto_boveda_en_disco(clave_de("ana", PWD_ANA)), texto);

    // One Base64 line: nonce, ciphertext as long as the plaintext, tag.
    const std::string blob = leer_bytes(rutas.F_BOVEDA);
    EXPECT_EQ(blob.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(_b64d(blob).size(), 12 + texto.size() + 16);
}

} // namespace
} // namespace zunvela
