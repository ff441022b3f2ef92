// A curious colleague's reader, written from the file formats with OpenSSL and the JSON library only (no code
// of the program's store or crypto): everything one user's password opens from a copy of the data folder.

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/kdf.h>

#include "almacen_prueba.hpp"

namespace zunvela::pruebas {
namespace {

namespace lector {

using nlohmann::json;
using Crudo = std::vector<unsigned char>;
namespace fs = std::filesystem;

std::optional<Crudo> b64(std::string t) {
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    if (t.empty() || t.size() % 4 != 0)
        return std::nullopt;
    Crudo r(t.size() / 4 * 3);
    const int n = EVP_DecodeBlock(r.data(), reinterpret_cast<const unsigned char*>(t.data()),
                                  static_cast<int>(t.size()));
    if (n < 0)
        return std::nullopt;
    std::size_t largo = static_cast<std::size_t>(n);
    for (std::size_t i = t.size(); i > 0 && t[i - 1] == '='; --i)
        --largo;
    r.resize(largo);
    return r;
}

std::string ligado(std::initializer_list<std::string> piezas) {
    std::string t;
    for (const std::string& p : piezas)
        t += std::to_string(p.size()) + ":" + p;
    return t;
}

// AES-256-GCM: nonce(12) | ciphertext | tag(16).
std::optional<std::string> gcm(const Crudo& clave, const Crudo& sellado, const std::string& ad = {}) {
    if (clave.size() != 32 || sellado.size() < 28)
        return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    std::string claro(sellado.size() - 28, '\0');
    int n = 0;
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, clave.data(), sellado.data()) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &n, reinterpret_cast<const unsigned char*>(ad.data()),
                                static_cast<int>(ad.size())) == 1 &&
              EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(claro.data()), &n, sellado.data() + 12,
                                static_cast<int>(claro.size())) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<unsigned char*>(sellado.data() + sellado.size() - 16)) == 1;
    unsigned char resto[16];
    ok = ok && EVP_DecryptFinal_ex(ctx, resto, &n) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok ? std::optional(claro) : std::nullopt;
}

std::optional<std::string> gcm_b64(const Crudo& clave, const std::string& texto, const std::string& ad = {}) {
    const auto b = b64(texto);
    return b ? gcm(clave, *b, ad) : std::nullopt;
}

Crudo bytes_de(const std::string& s) {
    return Crudo(s.begin(), s.end());
}

// Ephemeral public key(32) | GCM of the key, under HKDF-SHA256(X25519, salt: both public keys, info).
std::optional<Crudo> abrir_sobre(const Crudo& privada, const std::string& sobre, const std::string& info) {
    const auto b = b64(sobre);
    if (!b || b->size() < 32 + 28)
        return std::nullopt;
    EVP_PKEY* mia = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privada.data(), privada.size());
    EVP_PKEY* efimera = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, b->data(), 32);
    Crudo publica(32), secreto(32), kek(32);
    std::size_t n = 32;
    EVP_PKEY_get_raw_public_key(mia, publica.data(), &n);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mia, nullptr);
    n = 32;
    bool ok = EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, efimera) == 1 &&
              EVP_PKEY_derive(ctx, secreto.data(), &n) == 1;
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(mia);
    EVP_PKEY_free(efimera);
    Crudo sal(b->begin(), b->begin() + 32);
    sal.insert(sal.end(), publica.begin(), publica.end());
    EVP_PKEY_CTX* h = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    n = 32;
    ok = ok && EVP_PKEY_derive_init(h) == 1 && EVP_PKEY_CTX_set_hkdf_md(h, EVP_sha256()) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_salt(h, sal.data(), static_cast<int>(sal.size())) == 1 &&
         EVP_PKEY_CTX_set1_hkdf_key(h, secreto.data(), static_cast<int>(secreto.size())) == 1 &&
         EVP_PKEY_CTX_add1_hkdf_info(h, reinterpret_cast<const unsigned char*>(info.data()),
                                     static_cast<int>(info.size())) == 1 &&
         EVP_PKEY_derive(h, kek.data(), &n) == 1;
    EVP_PKEY_CTX_free(h);
    if (!ok)
        return std::nullopt;
    const auto clave = gcm(kek, Crudo(b->begin() + 32, b->end()), info);
    return clave ? std::optional(bytes_de(*clave)) : std::nullopt;
}

std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// Every text this user's password opens: the users file `usuarios` and the data folder `datos`, all of it.
std::vector<std::string> todo_lo_que_abre(const std::string& usuarios, const fs::path& datos,
                                          const std::string& nombre, const std::string& password, int iter) {
    std::vector<std::string> textos{usuarios};
    const json r = json::parse(usuarios).at("usuarios").at(nombre);
    const Crudo sal = *b64(r.at("salt_kek").get<std::string>());
    Crudo kek(32);
    PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), sal.data(),
                      static_cast<int>(sal.size()), iter, EVP_sha256(), 32, kek.data());
    std::vector<Crudo> claves;
    if (const auto k = gcm_b64(kek, r.at("clave_envuelta")))
        claves.push_back(bytes_de(*k));
    std::optional<Crudo> privada;
    if (r.contains("clave_privada"))
        if (const auto p = gcm_b64(kek, r["clave_privada"], ligado({"zunvela-privada-1", nombre})))
            privada = bytes_de(*p);
    if (privada && r.contains("clave_boveda_publica"))
        if (const auto k =
                abrir_sobre(*privada, r["clave_boveda_publica"],
                            ligado({"zunvela-sobre-1", "boveda", "",
                                    std::to_string(r.value("generacion_clave_publica", 0)), nombre})))
            claves.push_back(*k);

    const std::string blob = leer(datos / "boveda.enc");
    for (const Crudo& k : std::vector<Crudo>(claves)) {
        const auto claro = gcm_b64(k, blob);
        if (!claro)
            continue;
        textos.push_back(*claro);
        const json doc = json::parse(*claro);
        if (doc.contains("clave_registro"))
            claves.push_back(*b64(doc["clave_registro"]));
        if (doc.contains("claves_anteriores"))
            for (const json& c : doc["claves_anteriores"])
                claves.push_back(*b64(c["clave"]));
        std::map<std::string, Crudo> de_conjunto;
        if (privada && doc.contains("conjuntos"))
            for (const auto& [sid, c] : doc["conjuntos"].items())
                if (c["lectores"].contains(nombre))
                    if (const auto ck =
                            abrir_sobre(*privada, c["lectores"][nombre]["sobre"],
                                        ligado({"zunvela-sobre-1", "conjunto", sid,
                                                std::to_string(c["version"].get<int>()), nombre})))
                        de_conjunto[sid] = *ck;
        if (doc.contains("selladas"))
            for (const json& s : doc["selladas"]) {
                const std::string sid = s["conjunto"];
                if (!de_conjunto.contains(sid))
                    continue;
                if (const auto e = gcm_b64(de_conjunto[sid], s["sello"],
                                           ligado({"zunvela-entrada-1", s["lugar"], s["id"], sid,
                                                   std::to_string(s["version"].get<int>())})))
                    textos.push_back(*e);
            }
    }
    // Every other file, as it is and line by line under every key held (the activity record among them).
    for (const auto& f : fs::recursive_directory_iterator(datos)) {
        if (!f.is_regular_file())
            continue;
        const std::string contenido = leer(f.path());
        textos.push_back(contenido);
        std::istringstream lineas(contenido);
        for (std::string l; std::getline(lineas, l);)
            for (const Crudo& k : claves)
                if (const auto claro = gcm_b64(k, l))
                    textos.push_back(*claro);
    }
    return textos;
}

} // namespace lector

class LectorIndependiente : public AlmacenPrueba {
protected:
    void entrar_y_salir(const std::string& nombre, const std::string& password) const {
        EXPECT_TRUE(abrir()->login(nombre, password).ok) << nombre;
    }
    std::vector<std::string> abre(const std::string& nombre, const std::string& password,
                                  const std::optional<std::string>& usuarios = std::nullopt) const {
        return lector::todo_lo_que_abre(usuarios ? *usuarios : leer_bytes(rutas.F_USUARIOS), rutas.DATOS,
                                        nombre, password, ITER_PRUEBA);
    }
    static bool aparece(const std::vector<std::string>& textos, const std::string& s) {
        return std::any_of(textos.begin(), textos.end(),
                           [&](const std::string& t) { return t.find(s) != std::string::npos; });
    }
};

// Every member of a restricted entry, its history and its place in the trash.
const std::vector<std::string> SECRETOS = {"Banco-de-Lola-N7",   "lola-usuaria-N7",  "https://lola-N7.es",
                                           "Nota-de-Lola-N7",    "Clave-antigua-N7", "Clave-actual-N7",
                                           "Papelera-de-Lola-N7"};

TEST_F(LectorIndependiente, UnUsuarioNoSacaNadaDeLoQueNoPuedeVer) {
    auto ana = preparar(true);
    ana->nueva_entrada(entrada("Abierta-N7", "Abierta-clave-N7"));
    EntradaBoveda d = entrada("Banco-de-Lola-N7", "Clave-antigua-N7", Json::array({"beto"}));
    d["usuario"] = "lola-usuaria-N7";
    d["url"] = "https://lola-N7.es";
    d["notas"] = "Nota-de-Lola-N7";
    const std::string id = ana->nueva_entrada(d);
    ASSERT_TRUE(ana->editar_entrada(id, EntradaBoveda{{"password", "Clave-actual-N7"}}));
    const std::string tirada =
        ana->nueva_entrada(entrada("Papelera-de-Lola-N7", "Otra-N7", Json::array({"beto"})));
    ana->borrar_entrada(tirada);
    ana.reset();
    entrar_y_salir("beto", PWD_BETO);
    entrar_y_salir("caro", PWD_CARO);

    const auto caro = abre("caro", PWD_CARO);
    EXPECT_TRUE(aparece(caro, "Abierta-clave-N7")); // the reader does read what caro may see
    for (const std::string& s : SECRETOS)
        EXPECT_FALSE(aparece(caro, s)) << s;
    const auto beto = abre("beto", PWD_BETO);
    for (const std::string& s : SECRETOS)
        EXPECT_TRUE(aparece(beto, s)) << s;
}

TEST_F(LectorIndependiente, UnUsuarioEliminadoNoAbreNadaPosterior) {
    auto ana = preparar(true);
    ana->nueva_entrada(entrada("Compartida-N8", "Antes-N8", Json::array({"beto", "caro"})));
    const std::string usuarios_de_beto = leer_bytes(rutas.F_USUARIOS);
    ASSERT_TRUE(aparece(abre("beto", PWD_BETO), "Antes-N8"));
    ana->eliminar_usuario("beto");
    ana->nueva_entrada(entrada("Despues-N8", "Despues-clave-N8"));
    ana.reset();
    const auto beto = abre("beto", PWD_BETO, usuarios_de_beto);
    EXPECT_FALSE(aparece(beto, "Despues-clave-N8"));
    EXPECT_FALSE(aparece(beto, "Antes-N8"));
}

TEST_F(LectorIndependiente, UnLectorQuitadoNoAbreLoCambiadoDespues) {
    auto ana = preparar(true);
    const std::string id =
        ana->nueva_entrada(entrada("Compartida-N9", "Antes-N9", Json::array({"beto", "caro"})));
    const std::string usuarios_de_beto = leer_bytes(rutas.F_USUARIOS);
    ASSERT_TRUE(ana->editar_entrada(
        id, EntradaBoveda{{"acceso", Json::array({"caro"})}, {"notas", "Nota-nueva-N9"}}));
    ana.reset();
    EXPECT_FALSE(aparece(abre("beto", PWD_BETO, usuarios_de_beto), "Nota-nueva-N9"));
    EXPECT_TRUE(aparece(abre("caro", PWD_CARO), "Nota-nueva-N9"));
}

} // namespace
} // namespace zunvela::pruebas
