/*
 * Checks how Almacen behaves when its two files are damaged or cannot be written. Most tests build
 * a sound store, alter the users or vault file on disk or block its temporary file, and then call
 * the store again. They require a clear result or exception, memory left as it was, and files that
 * are not overwritten. The rule differs by place: a broken users file stops changes to users, a
 * broken record shuts out only its owner, and a broken vault refuses the login even with the right
 * password.
 */
#include "store/almacen.hpp"

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/archivo_atomico.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;

// Reported when a user's own record cannot yield the vault key, whereas BOVEDA_DANADA is for a key
// that was obtained but a vault file that cannot be opened or read.
const std::string DANADO = "Error al descifrar la bóveda (archivo dañado)";
const std::string BOVEDA_DANADA = "La bóveda está dañada. Restaura una copia de seguridad";
// The right password for the user "rota", so a refused login points at the damaged record and not
// at the password.
const std::string PWD_ROTA = "Rota-pero-valida-1";
const std::string FUERTE = "Tq7#mPz!2wLx";

class AlmacenFallos : public AlmacenPrueba {
protected:
    // A folder where the temporary file should go: opening it fails even for root.
    void impedir_escritura(const fs::path& ruta) const { fs::create_directory(ruta.string() + ".tmp"); }
    // fs::remove deletes a folder only when it is empty, which this one is. Writes to the path
    // keep failing until this is called.
    void permitir_escritura(const fs::path& ruta) const { fs::remove(ruta.string() + ".tmp"); }
};

// An unreadable users file must be told apart from having no users. Taking it for an empty one
// would let a first administrator be created on top of accounts that might still be recovered.
TEST_F(AlmacenFallos, ArchivoDeUsuariosIlegible) {
    struct Caso {
        const char* nombre;
        std::string texto;
    };
    // Some texts are not JSON at all, and others parse but have the wrong shape. The loose bytes
    // need the explicit length 4, because they contain a zero byte that would otherwise end the
    // string. A null "usuarios" counts as damage, while a missing one does not.
    const Caso casos[] = {
        {"no es JSON", R"({"version": "1.0", "usuarios": {)"},
        {"vacío", ""},
        {"bytes sueltos", std::string("\xff\xfe\0\x01", 4)},
        {"raíz lista", R"([{"usuarios": {}}])"},
        {"raíz texto", R"("usuarios")"},
        {"usuarios lista", R"({"version": "1.0", "usuarios": []})"},
        {"usuarios texto", R"({"usuarios": "ana"})"},
        {"usuarios nulo", R"({"usuarios": null})"},
        // Nested far enough to exhaust the stack if the library ever copied it.
        {"anidado sin fin",
         R"({"usuarios": {"ana": )" + std::string(100000, '[') + std::string(100000, ']') + "}}"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        // Each case gets its own environment, so no file or state from the previous one can affect
        // it.
        EntornoAlmacen e;
        fs::create_directories(e.rutas.DATOS);
        escribir_bytes(e.rutas.F_USUARIOS, c.texto);

        auto alm = e.abrir();
        EXPECT_TRUE(alm->usuarios_danados());
        EXPECT_NE(alm->error_usuarios().find("usuarios.json"), std::string::npos) << alm->error_usuarios();
        // This is false for a damaged file too, so a caller has to look at usuarios_danados()
        // before concluding that no account exists.
        EXPECT_FALSE(alm->hay_usuarios());
        EXPECT_THROW(alm->crear_primer_admin("ana", PWD_ANA), ErrorVisible);
        EXPECT_FALSE(alm->desbloqueado());
        EXPECT_THROW(alm->guardar_usuarios(), ErrorVisible);
        EXPECT_EQ(leer_bytes(e.rutas.F_USUARIOS), c.texto);
        EXPECT_FALSE(fs::exists(e.rutas.F_BOVEDA));
    }
}

TEST_F(AlmacenFallos, ArchivoDeUsuariosQueSeEstropeaConLaSesionAbierta) {
    auto alm = preparar(true);
    const std::string roto = R"({"version": "1.0", "usuarios": )";
    escribir_bytes(rutas.F_USUARIOS, roto);
    // The store keeps the users in memory, so the broken text has no effect until the file is read
    // again. The session itself was opened earlier and ana's vault stays unlocked.
    alm->cargar_usuarios();
    ASSERT_TRUE(alm->usuarios_danados());
    EXPECT_THROW(alm->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO), ErrorVisible);
    EXPECT_THROW(alm->guardar_usuarios(), ErrorVisible);
    // Whatever these do, they must not write over the file.
    try {
        alm->eliminar_usuario("beto");
    } catch (const ErrorVisible&) {
    }
    try {
        alm->cambiar_password("beto", "Clave-de-Beto-2");
    } catch (const ErrorVisible&) {
    }
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), roto);

    // Once the file is sound again, reading it clears the fault.
    escribir_bytes(rutas.F_USUARIOS, R"({"version": "1.0", "usuarios": {}})");
    alm->cargar_usuarios();
    EXPECT_FALSE(alm->usuarios_danados());
    EXPECT_EQ(alm->error_usuarios(), "");
}

// A sound root without "usuarios" means zero accounts, so the first administrator can be created.
// The optional that comes back is empty on success.
TEST_F(AlmacenFallos, RaizSinUsuariosEsQueNoHayUsuarios) {
    for (const std::string texto : {R"({"version": "1.0"})", "{}"}) {
        SCOPED_TRACE(texto);
        EntornoAlmacen e;
        fs::create_directories(e.rutas.DATOS);
        escribir_bytes(e.rutas.F_USUARIOS, texto);
        auto alm = e.abrir();
        EXPECT_FALSE(alm->usuarios_danados());
        EXPECT_FALSE(alm->hay_usuarios());
        EXPECT_FALSE(alm->crear_primer_admin("ana", PWD_ANA).has_value());
        EXPECT_EQ(e.usuarios_en_disco().at("usuarios").size(), 1u);
    }
}

TEST_F(AlmacenFallos, RegistroDanadoNoImpideEntrarALosDemas) {
    using Cambio = std::function<void(Json&)>;
    // The member name is captured as a pointer, which is valid because each call passes a string
    // literal that lives for the whole program.
    auto quitar = [](const char* m) -> Cambio {
        return [m](Json& r) {
            r.erase(m);
        };
    };
    auto poner = [](const char* m, Json v) -> Cambio {
        return [m, v](Json& r) {
            r[m] = v;
        };
    };
    // Fifteen bytes encode to 20 characters without padding, so this is sound Base64 and only the
    // decoded length can be at fault.
    const std::string b64_15 = _b64e(Bytes(15, 7));
    struct Caso {
        std::string nombre;
        Cambio cambio;
    };
    // Covers records that are not objects, then each needed member missing, of the wrong type, not
    // Base64 or of a wrong length. "abc" and "abcde" have 3 and 5 characters, and padded Base64
    // comes in groups of 4. The last case decodes well but does not open.
    const std::vector<Caso> casos = {
        {"registro texto",
         [](Json& r) {
             r = "rota";
         }},
        {"registro lista",
         [](Json& r) {
             r = Json::array({1, 2});
         }},
        {"registro nulo",
         [](Json& r) {
             r = nullptr;
         }},
        {"sin salt_auth", quitar("salt_auth")},
        {"salt_auth número", poner("salt_auth", 42)},
        {"salt_auth no Base64", poner("salt_auth", "abc")},
        {"salt_auth vacía", poner("salt_auth", "")},
        {"salt_auth de 15 bytes", poner("salt_auth", b64_15)},
        {"sin hash", quitar("hash")},
        {"hash lista", poner("hash", Json::array())},
        {"hash no Base64", poner("hash", "abc")},
        {"sin salt_kek", quitar("salt_kek")},
        {"salt_kek nula", poner("salt_kek", nullptr)},
        {"salt_kek no Base64", poner("salt_kek", "abcde")},
        {"salt_kek de 15 bytes", poner("salt_kek", b64_15)},
        {"sin clave_envuelta", quitar("clave_envuelta")},
        {"clave_envuelta objeto", poner("clave_envuelta", Json::object())},
        {"clave_envuelta no Base64", poner("clave_envuelta", "abc")},
        {"clave_envuelta ajena", poner("clave_envuelta", _b64e(bytes_aleatorios(60)))},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        EntornoAlmacen e;
        e.preparar()->crear_usuario("rota", PWD_ROTA, ROL_USUARIO);
        Json archivo = e.usuarios_en_disco();
        c.cambio(archivo["usuarios"]["rota"]);
        // Copied after the damage, to check later that another user's change writes this record
        // back untouched, even when it is a text or a null.
        const Json rota = archivo["usuarios"]["rota"];
        const std::string bytes = archivo.dump(1);
        escribir_bytes(e.rutas.F_USUARIOS, bytes);

        auto alm = e.abrir();
        EXPECT_FALSE(alm->usuarios_danados());
        // The password is right, so the answer must speak of damage and not of wrong credentials.
        // The unchanged file shows that no failed attempt was counted.
        EXPECT_EQ(par(alm->login("rota", PWD_ROTA)), (Par{false, DANADO}));
        EXPECT_FALSE(alm->desbloqueado());
        EXPECT_EQ(leer_bytes(e.rutas.F_USUARIOS), bytes);

        ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
        // Forces the whole users file to be rewritten while it holds the damaged record; the store
        // must neither drop it nor repair it.
        alm->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO);
        const Json despues = e.usuarios_en_disco().at("usuarios");
        EXPECT_EQ(despues.at("rota"), rota);
        EXPECT_TRUE(despues.contains("dani"));
    }
}

// A lock-out is a delay, not a secret: an end the program cannot read shuts nobody out, leaves the record as
// it is until its next change, and that change writes a readable end.
TEST_F(AlmacenFallos, FinDeBloqueoIlegibleNoBloquea) {
    // Wrong types come first, then texts that are not dates in the expected layout: no zero
    // padding, no seconds, impossible values. The years 4000 and 1000 are well formed but are
    // treated as unreadable as well.
    for (const Json& fin :
         {Json(5), Json(nullptr), Json("mañana"), Json("2025-6-10 12:5:10"), Json("2024-03-15 12:30"),
          Json("2024-13-45 99:99:99"), Json("4000-01-01 00:00:00"), Json("1000-01-01 00:00:00")}) {
        SCOPED_TRACE(fin.dump());
        EntornoAlmacen e;
        e.preparar()->crear_usuario("rota", PWD_ROTA, ROL_USUARIO);
        Json archivo = e.usuarios_en_disco();
        archivo["usuarios"]["rota"]["bloqueado_hasta"] = fin;
        // Two failures on record, so the wrong password below must give 3/5: an unreadable end of
        // the lock-out does not reset the count.
        archivo["usuarios"]["rota"]["intentos"] = 2;
        escribir_bytes(e.rutas.F_USUARIOS, archivo.dump(1));
        Json esperado = archivo["usuarios"]["rota"];
        esperado["bloqueado_hasta"] = "";

        auto alm = e.abrir();
        EXPECT_FALSE(alm->usuarios_danados());
        EXPECT_EQ(par(alm->login("rota", "mala")), (Par{false, "Usuario o contraseña incorrectos (3/5)"}));
        esperado["intentos"] = 3;
        EXPECT_EQ(e.registro_en_disco("rota"), esperado);

        // The second round starts from zero failures with the unreadable end still in place. The
        // right password has no count to clear, yet the login still writes the record to replace
        // that end with an empty text.
        archivo["usuarios"]["rota"]["intentos"] = 0;
        escribir_bytes(e.rutas.F_USUARIOS, archivo.dump(1));
        alm = e.abrir();
        EXPECT_EQ(par(alm->login("rota", PWD_ROTA)), (Par{true, ""}));
        esperado["intentos"] = 0;
        EXPECT_EQ(e.registro_en_disco("rota"), esperado);
    }
}

TEST_F(AlmacenFallos, ClaveEnvueltaDanadaNoCuentaNiGuarda) {
    auto alm = preparar(true);
    alm->bloquear();
    // Puts two failures on record. The refused login must leave them at 2, neither cleared nor
    // raised, which the 3/5 at the end confirms.
    alm->login("beto", "mala");
    alm->login("beto", "mala");
    Json archivo = usuarios_en_disco();
    // Sealed under another key: the password is right, the wrapped key will not open.
    archivo["usuarios"]["beto"]["clave_envuelta"] = cifrar(secreto_aleatorio(32), secreto_aleatorio(32));
    const std::string bytes = archivo.dump(1);
    escribir_bytes(rutas.F_USUARIOS, bytes);

    alm = abrir();
    EXPECT_EQ(par(alm->login("beto", PWD_BETO)), (Par{false, DANADO}));
    EXPECT_FALSE(alm->desbloqueado());
    EXPECT_EQ(alm->usuario_activo(), std::nullopt);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), bytes);
    EXPECT_EQ(par(alm->login("beto", "mala")), (Par{false, "Usuario o contraseña incorrectos (3/5)"}));
}

TEST_F(AlmacenFallos, CuentasDeFallosEnormesONegativasNoDesbordan) {
    // Adding one to 2147483647 overflows a 32-bit int; 4294967297 is 2^32 + 1 and would shrink to
    // 1, giving 2/5; the third is 2^64 - 1, where adding one wraps to 0. All three must count as
    // having reached the limit of 5. A negative count is taken as 0, so the next failure is 1/5.
    const std::vector<std::pair<Json, std::string>> casos{
        {Json(2147483647), "5 intentos fallidos: cuenta bloqueada 5 minutos"},
        {Json(std::uint64_t{4294967297}), "5 intentos fallidos: cuenta bloqueada 5 minutos"},
        {Json(std::uint64_t{18446744073709551615u}), "5 intentos fallidos: cuenta bloqueada 5 minutos"},
        {Json(-3), "Usuario o contraseña incorrectos (1/5)"},
    };
    preparar(true);
    for (const auto& [intentos, esperado] : casos) {
        SCOPED_TRACE(intentos.dump());
        Json archivo = usuarios_en_disco();
        archivo["usuarios"]["beto"]["intentos"] = intentos;
        // The cases share one environment, and the previous one may have locked beto out. Without
        // clearing the end, the next login would meet that lock instead of the count under test.
        archivo["usuarios"]["beto"]["bloqueado_hasta"] = "";
        escribir_bytes(rutas.F_USUARIOS, archivo.dump(1));
        auto alm = abrir();
        EXPECT_EQ(par(alm->login("beto", "mala")), (Par{false, esperado}));
    }
}

// Members missing from the record read as no failures and no lock-out. The first failed login
// writes "intentos" back as 1, and the good one returns it to 0.
TEST_F(AlmacenFallos, SinIntentosNiBloqueoEsCeroYVacio) {
    preparar(true);
    Json archivo = usuarios_en_disco();
    archivo["usuarios"]["beto"].erase("intentos");
    archivo["usuarios"]["beto"].erase("bloqueado_hasta");
    escribir_bytes(rutas.F_USUARIOS, archivo.dump(1));

    auto alm = abrir();
    EXPECT_EQ(par(alm->login("beto", "mala")), (Par{false, "Usuario o contraseña incorrectos (1/5)"}));
    EXPECT_EQ(registro_en_disco("beto").at("intentos"), 1);
    EXPECT_EQ(par(alm->login("beto", PWD_BETO)), (Par{true, ""}));
    EXPECT_EQ(registro_en_disco("beto").at("intentos"), 0);
}

TEST_F(AlmacenFallos, BovedaDanada) {
    struct Caso {
        const char* nombre;
        // Builds the damaged file from the real vault key and the sound sealed text, so a case can
        // either spoil the seal or seal bad content properly.
        std::function<std::string(const Secreto& clave, const std::string& blob)> contenido;
    };
    auto sellar = [](const Secreto& clave, const std::string& texto) {
        return cifrar(clave, bytes_de(texto));
    };
    // The first five cases cannot be decrypted with the user's key. The last four are sealed with
    // the right key, so they decrypt and fail only when the text is read. All nine must give the
    // same message.
    const Caso casos[] = {
        {"vacía",
         [](const Secreto&, const std::string&) {
             return std::string();
         }},
        {"texto cualquiera",
         [](const Secreto&, const std::string&) {
             return std::string("esto no es un blob");
         }},
        {"recortada",
         [](const Secreto&, const std::string& b) {
             return b.substr(0, b.size() - 8);
         }},
        {"un byte cambiado",
         [](const Secreto&, const std::string& b) {
             std::string r = b;
             // Picks a letter different from the one present, so the text really changes, and both
             // choices are valid Base64 characters.
             r[20] = r[20] == 'A' ? 'B' : 'A';
             return r;
         }},
        {"otra clave",
         [&](const Secreto&, const std::string&) {
             // The content is a well-formed empty vault, so the key is the only reason to refuse
             // it.
             return sellar(secreto_aleatorio(32), R"({"entradas": [], "categorias": []})");
         }},
        {"no es JSON",
         [&](const Secreto& k, const std::string&) {
             return sellar(k, "entradas: ninguna");
         }},
        {"JSON cortado",
         [&](const Secreto& k, const std::string&) {
             return sellar(k, R"({"entradas": [)");
         }},
        {"anidado sin fin",
         [&](const Secreto& k, const std::string&) {
             // The members a vault needs are present and sound; only the depth of the extra one is
             // at fault.
             return sellar(k, R"({"entradas": [], "categorias": [], "x": )" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}");
         }},
        {"UTF-8 inválido",
         [&](const Secreto& k, const std::string&) {
             // The byte C3 opens a two-byte UTF-8 sequence, but 28 is a plain parenthesis and
             // cannot continue it.
             return sellar(k, "{\"entradas\": [], \"categorias\": [], \"x\": \"\xc3\x28\"}");
         }},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nombre);
        EntornoAlmacen e;
        auto alm = e.preparar();
        alm->nueva_entrada(entrada("banco", FUERTE));
        alm->bloquear();
        // Two failures are recorded so the later check can see them cleared: the password was
        // right, so the count returns to 0 although the damaged vault makes the login fail.
        alm->login("ana", "mala");
        alm->login("ana", "mala");
        const std::string danada = c.contenido(e.clave_de("ana", PWD_ANA), leer_bytes(e.rutas.F_BOVEDA));
        escribir_bytes(e.rutas.F_BOVEDA, danada);

        EXPECT_EQ(par(alm->login("ana", PWD_ANA)), (Par{false, BOVEDA_DANADA}));
        EXPECT_FALSE(alm->desbloqueado());
        EXPECT_EQ(alm->usuario_activo(), std::nullopt);
        EXPECT_THROW(alm->boveda(), std::logic_error);
        EXPECT_EQ(e.registro_en_disco("ana").at("intentos"), 0);
        EXPECT_EQ(leer_bytes(e.rutas.F_BOVEDA), danada);
    }
}

TEST_F(AlmacenFallos, EscrituraFallidaDeUsuariosNoCambiaNada) {
    auto alm = preparar(true);
    // A failure on record, so that even the right password has something to write.
    alm->bloquear();
    alm->login("beto", "mala");
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    const Json usuarios = alm->usuarios();
    const std::string antes = leer_bytes(rutas.F_USUARIOS);
    impedir_escritura(rutas.F_USUARIOS);

    EXPECT_THROW(alm->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO), ErrorArchivo);
    EXPECT_THROW(alm->eliminar_usuario("beto"), ErrorArchivo);
    EXPECT_THROW(alm->cambiar_password("beto", "Clave-de-Beto-2"), ErrorArchivo);
    // The changes were refused, so the users in memory must match the copy taken before them;
    // otherwise the next successful write would save them after all.
    EXPECT_EQ(alm->usuarios(), usuarios);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);

    // Login reports every failure as a result, this one included; neither attempt may count or unlock.
    alm->bloquear();
    for (const std::string& pwd : {std::string("mala"), PWD_BETO}) {
        SCOPED_TRACE(pwd == PWD_BETO ? "buena" : "mala");
        const ResultadoLogin r = alm->login("beto", pwd);
        EXPECT_FALSE(r.ok);
        EXPECT_NE(r.mensaje, "");
        // A disk failure must not be reported as a wrong password, not even when the password was
        // in fact wrong.
        EXPECT_EQ(r.mensaje.find("incorrectos"), std::string::npos) << r.mensaje;
    }
    EXPECT_FALSE(alm->desbloqueado());
    EXPECT_EQ(alm->usuario_activo(), std::nullopt);
    EXPECT_EQ(alm->usuarios(), usuarios);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), antes);

    permitir_escritura(rutas.F_USUARIOS);
    // One failure was recorded before the writes were blocked, so this is the second. A result of
    // 3/5 would mean that the blocked attempt had been counted in memory.
    EXPECT_EQ(par(alm->login("beto", "mala")), (Par{false, "Usuario o contraseña incorrectos (2/5)"}));
    EXPECT_TRUE(alm->login("beto", PWD_BETO).ok);
    alm->bloquear();
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    alm->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO);
    EXPECT_TRUE(usuarios_en_disco().at("usuarios").contains("dani"));
}

TEST_F(AlmacenFallos, EscrituraFallidaDeBovedaNoCambiaNada) {
    auto alm = preparar();
    const std::string id = alm->nueva_entrada(entrada("banco", FUERTE));
    const Json boveda = alm->boveda();
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    impedir_escritura(rutas.F_BOVEDA);

    EXPECT_THROW(alm->nueva_entrada(entrada("correo", FUERTE)), ErrorArchivo);
    EXPECT_THROW(alm->editar_entrada(id, EntradaBoveda{{"password", "Otra#Clave9xZ"}}), ErrorArchivo);
    EXPECT_THROW(alm->borrar_entrada(id), ErrorArchivo);
    EXPECT_EQ(alm->boveda(), boveda);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);

    permitir_escritura(rutas.F_BOVEDA);
    alm->nueva_entrada(entrada("correo", FUERTE));
    // Had the failed attempt stayed in memory, "correo" would appear twice here, and a failed
    // delete that was not undone would have lost "banco".
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"banco", "correo"}));
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA)), alm->boveda());
}

// Changes are made in place on the open vault: a write that fails puts every entry back where it was.
TEST_F(AlmacenFallos, EscrituraFallidaDeshaceElCambioEnSuSitio) {
    auto alm = preparar();
    std::vector<std::string> ids;
    for (const char* nombre : {"uno", "dos", "tres", "cuatro"})
        ids.push_back(alm->nueva_entrada(entrada(nombre, FUERTE)));
    const Json boveda = alm->boveda();
    impedir_escritura(rutas.F_BOVEDA);

    // Takes the first, third and last of four entries, since putting a deleted entry back at the
    // end would go unnoticed only for the last one.
    for (const std::string& id : {ids[0], ids[2], ids[3]}) {
        EXPECT_THROW(alm->borrar_entrada(id), ErrorArchivo);
        // The edit changes one member and adds another, so undoing it has to restore the old name
        // and also take "nuevo" away again.
        EXPECT_THROW(alm->editar_entrada(id, EntradaBoveda{{"nombre", "otro"}, {"nuevo", 1}}), ErrorArchivo);
    }
    EXPECT_THROW(alm->nueva_entrada(entrada("cinco", FUERTE)), ErrorArchivo);
    std::string ahora, antes;
    // Both vaults are compared as text, which also exposes a change in the order of entries or
    // members.
    texto_boveda(alm->boveda(), ahora);
    texto_boveda(boveda, antes);
    EXPECT_EQ(ahora, antes);

    permitir_escritura(rutas.F_BOVEDA);
    alm->borrar_entrada(ids[1]);
    EXPECT_EQ(nombres(alm->entradas_visibles()), (std::vector<std::string>{"uno", "tres", "cuatro"}));
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA)), alm->boveda());
}

// The vault is sealed into its file as it is written: a text that cannot be written, found well past the
// first pieces, leaves the file and the open vault as they were and no temporary file behind.
TEST_F(AlmacenFallos, TextoQueNoSePuedeEscribirNoDejaNadaAMedias) {
    auto alm = preparar();
    std::vector<EntradaBoveda> muchas;
    // The notes alone come to 200,000 characters ahead of the bad entry, because new entries go to
    // the end. Part of the vault has therefore been handled before the fault is met.
    for (int i = 0; i < 200; ++i) {
        EntradaBoveda e = entrada("cuenta " + std::to_string(i), FUERTE);
        e["notas"] = std::string(1000, 'n');
        muchas.push_back(e);
    }
    alm->importar_entradas(muchas);
    const Json boveda = alm->boveda();
    const std::string antes = leer_bytes(rutas.F_BOVEDA);

    // The name holds a broken UTF-8 sequence, which the JSON library rejects when writing text.
    // The exception is the library's own and not ErrorArchivo, so the undo has to work for both
    // kinds.
    EXPECT_THROW(alm->nueva_entrada(entrada("mal \xC3(", FUERTE)), Json::exception);
    EXPECT_EQ(alm->boveda(), boveda);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
    EXPECT_FALSE(fs::exists(rutas.F_BOVEDA.string() + ".tmp"));

    alm->nueva_entrada(entrada("bien", FUERTE));
    EXPECT_EQ(boveda_en_disco(clave_de("ana", PWD_ANA)), alm->boveda());
    EXPECT_EQ(alm->entradas_visibles().size(), 201u);
}

// Creating the first administrator needs both files, so each is blocked in turn. Whichever fails,
// the store must stay without users and locked, ready for another try.
TEST_F(AlmacenFallos, PrimerAdminQueNoPuedeEscribirNoDejaNadaHecho) {
    for (const bool falla_boveda : {true, false}) {
        SCOPED_TRACE(falla_boveda ? "bóveda" : "usuarios");
        EntornoAlmacen e;
        auto alm = e.abrir();
        const fs::path& ruta = falla_boveda ? e.rutas.F_BOVEDA : e.rutas.F_USUARIOS;
        // create_directory makes only the last level, so the data folder has to exist by this
        // point, after the store has been opened.
        fs::create_directory(ruta.string() + ".tmp");

        EXPECT_THROW(alm->crear_primer_admin("ana", PWD_ANA), ErrorArchivo);
        EXPECT_FALSE(alm->hay_usuarios());
        EXPECT_FALSE(alm->desbloqueado());
        EXPECT_EQ(alm->usuario_activo(), std::nullopt);
        EXPECT_FALSE(fs::exists(e.rutas.F_USUARIOS));

        fs::remove(ruta.string() + ".tmp");
        // The retry uses the same store object, so leftovers in memory from the failed attempt
        // would also make it fail.
        alm->crear_primer_admin("ana", PWD_ANA);
        EXPECT_TRUE(alm->desbloqueado());
        EXPECT_EQ(e.boveda_en_disco(e.clave_de("ana", PWD_ANA)), alm->boveda());
    }
}

} // namespace
} // namespace zunvela
