// Writes the seed corpora of the fuzz targets: valid files made by the store itself and damaged variants.
//   zunvela_semillas fuzz/semillas

#include "comun.hpp"

#include <zip.h>

#include <cstdio>
#include <iostream>
#include <utility>
#include <vector>

#include "crypto/cifrado.hpp"
#include "store/copia.hpp"
#include "store/preferencias.hpp"
#include "store/registros.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;

namespace fs = std::filesystem;

namespace {

// One member to put in a hand-made archive. A nombre ending in '/' becomes a directory entry, and
// its datos and metodo are then ignored.
struct Miembro {
    std::string nombre;
    std::string datos;
    zip_int32_t metodo = ZIP_CM_DEFLATE;
};

// An archive as any ZIP tool could make it, names taken as they are.
std::string zip_de(const std::vector<Miembro>& miembros) {
    zip_error_t error;
    zip_error_init(&error);
    // A buffer with no initial data that libzip grows as it writes, so the archive never touches
    // the disk.
    zip_source_t* fuente = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    zip_t* za = fuente ? zip_open_from_source(fuente, ZIP_TRUNCATE, nullptr) : nullptr;
    if (!za)
        fallo("libzip no abre un archivo en memoria");
    // zip_close gives up the archive's reference to the source. The extra reference taken here
    // keeps the buffer alive to be read back, and zip_source_free below releases it.
    zip_source_keep(fuente);
    for (const Miembro& m : miembros) {
        if (m.nombre.ends_with('/')) {
            if (zip_dir_add(za, m.nombre.c_str(), ZIP_FL_ENC_RAW) < 0)
                fallo("libzip no añade la carpeta");
            continue;
        }
        // The last argument, 0, leaves ownership with the caller: libzip keeps the pointer and
        // reads the bytes only in zip_close, so miembros must stay unchanged until then.
        zip_source_t* s = zip_source_buffer(za, m.datos.data(), m.datos.size(), 0);
        // Without the overwrite flag a name that is already in the archive is refused, so a list
        // with the same name twice ends in fallo.
        const zip_int64_t i = s ? zip_file_add(za, m.nombre.c_str(), s, ZIP_FL_ENC_RAW) : -1;
        if (i < 0 || zip_set_file_compression(za, static_cast<zip_uint64_t>(i), m.metodo, 0) != 0)
            fallo("libzip no añade el miembro");
    }
    // The archive is written into the buffer by zip_close; only after that can the source be
    // opened for reading.
    if (zip_close(za) != 0 || zip_source_open(fuente) != 0)
        fallo("libzip no cierra el archivo");
    // The position at the end is the archive's size; the source is then rewound for one read that
    // must return exactly that many bytes.
    zip_source_seek(fuente, 0, SEEK_END);
    std::string bytes(static_cast<std::size_t>(zip_source_tell(fuente)), '\0');
    zip_source_seek(fuente, 0, SEEK_SET);
    if (zip_source_read(fuente, bytes.data(), bytes.size()) != static_cast<zip_int64_t>(bytes.size()))
        fallo("libzip no devuelve el archivo");
    zip_source_close(fuente);
    zip_source_free(fuente);
    return bytes;
}

// Cuts by bytes, rounding down: 5 bytes leave the first 2, and an empty text stays empty. The cut
// may fall inside a UTF-8 character.
std::string mitad(const std::string& s) {
    return s.substr(0, s.size() / 2);
}

EntradaBoveda entrada(const std::string& nombre, const std::string& password, const Json& acceso) {
    return EntradaBoveda{{"nombre", nombre},     {"usuario", nombre + "@ejemplo.es"},
                         {"password", password}, {"url", "https://" + nombre + ".ejemplo.es"},
                         {"categoria", "Otros"}, {"notas", "línea 1\nlínea 2 · ñ"},
                         {"acceso", acceso}};
}

} // namespace

// Any count other than one argument ends with status 2 before a file is written. Otherwise one
// store is filled first, and the seeds of each target are then taken from its files or written by
// hand.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "uso: zunvela_semillas CARPETA_DE_SEMILLAS\n";
        return 2;
    }
    const fs::path salida = argv[1];
    // Each target has a subfolder of its own name under salida, made on first use; an existing one
    // is no error.
    auto semilla = [&](const std::string& objetivo, const std::string& nombre, const std::string& datos) {
        fs::create_directories(salida / objetivo);
        escribir(salida / objetivo / nombre, datos);
    };

    // A real data folder: the administrator of the fuzz targets, an ordinary user, a few entries, a config.
    const fs::path base = carpeta_trabajo() / "semillas";
    const Rutas rutas = rutas_en(base, base / "datos");
    // Must come before the store opens: crear_primer_admin refuses a folder whose users file
    // already holds someone.
    vaciar(rutas.DATOS);
    Almacen alm(rutas, opciones());
    // Leaves the new administrator active with the vault key in memory, so the calls below need no
    // login.
    alm.crear_primer_admin(NOMBRE, PASSWORD);
    alm.crear_usuario("beto", "Beto·contraseña·9", ROL_USUARIO);
    // The first two entries share a password and the third has one of four characters, so the
    // vault seeds hold both a repeated and a short password.
    alm.nueva_entrada(entrada("banco", "Repetida-2024!", Json::array({"*"})));
    alm.nueva_entrada(entrada("correo", "Repetida-2024!", Json::array({"beto"})));
    alm.nueva_entrada(entrada("débil", "1234", Json::array({"*"})));
    guardar_config(Preferencias{{"autolock_min", 10}, {"portapapeles_seg", 30}}, rutas);

    // Users files.
    const std::string usuarios = leer(rutas.F_USUARIOS);
    semilla("usuarios", "dos_usuarios.json", usuarios);
    Json u = Json::parse(usuarios);
    // One below the store's limit of 5: the next wrong password makes 4 + 1 = 5 and locks the
    // account.
    u["usuarios"][NOMBRE]["intentos"] = 4;
    semilla("usuarios", "cuatro_fallos.json", texto_usuarios(u["usuarios"]));
    // With a clock before this date the login is refused before the password is tested. The wait
    // shown is capped at 300 seconds, so the message says 300 / 60 + 1 = 6 minutes.
    u["usuarios"][NOMBRE]["bloqueado_hasta"] = "2099-01-01 00:00:00";
    semilla("usuarios", "bloqueado.json", texto_usuarios(u["usuarios"]));
    // With a later clock the lock-out has run out, so a wrong password counts as 0 + 1 = 1 and the
    // stored 4 is forgotten.
    u["usuarios"][NOMBRE]["bloqueado_hasta"] = "2000-01-01 00:00:00";
    semilla("usuarios", "bloqueo_vencido.json", texto_usuarios(u["usuarios"]));
    // Parsed again from the untouched text, which drops the count and lock-out set above.
    u = Json::parse(usuarios);
    u["usuarios"][NOMBRE]["salt_kek"] = "no es Base64";
    // The missing hash alone makes leer_acceso reject the record. The file still loads as a users
    // file, so only this user's login fails.
    u["usuarios"][NOMBRE].erase("hash");
    semilla("usuarios", "registro_danado.json", texto_usuarios(u["usuarios"]));
    // Readable but empty: the store is not marked damaged, yet hay_usuarios is false.
    semilla("usuarios", "sin_usuarios.json", texto_usuarios(Json::object()));
    semilla("usuarios", "cortado.json", mitad(usuarios));
    // This seed and the next are valid JSON of the wrong shape, which usuarios_de refuses for the
    // whole file.
    semilla("usuarios", "no_objeto.json", R"(["usuarios", {"ana": {}}])");
    semilla("usuarios", "usuarios_lista.json", R"({"version": "1.0", "usuarios": [1, 2]})");

    // Vault plaintexts: the fuzz target seals each under the key of its own administrator.
    std::string claro;
    texto_boveda(alm.boveda(), claro);
    semilla("boveda", "con_entradas.json", claro);
    std::string nueva;
    texto_boveda(boveda_nueva(), nueva);
    semilla("boveda", "nueva.json", nueva);
    semilla("boveda", "cortada.json", mitad(claro));
    // Both lists are missing, and _abrir_boveda fills them in instead of failing.
    semilla("boveda", "objeto_vacio.json", "{}");
    semilla("boveda", "entradas_objeto.json", R"({"entradas": {}, "categorias": []})");
    // Passes the shape checks of _abrir_boveda, since both lists are arrays of objects, so the
    // wrongly typed members reach the code that works on entries.
    semilla("boveda", "entrada_rara.json",
            R"({"entradas": [{"id": 5, "password": 7, "acceso": "*", "modificado": 3, "propietario": []},)"
            R"( {"acceso": [], "modificado": "1999-01-01"}], "categorias": [{}]})");
    semilla("boveda", "no_json.txt", "no es una bóveda");
    semilla("boveda", "sellada.txt", leer(rutas.F_BOVEDA));

    // config.json.
    semilla("config", "propio.json", leer(rutas.F_CONFIG));
    semilla("config", "extra.json",
            R"({"autolock_min": 15, "portapapeles_seg": 60, "tema": "oscuro", "otro": [1, {"a": null}]})");
    // The first value is just under its minimum of 1; the second is a whole number too large for
    // 64 bits.
    semilla("config", "fuera_de_rango.json",
            R"({"autolock_min": 0, "portapapeles_seg": 100000000000000000000})");
    semilla("config", "tipos.json", R"({"autolock_min": "5", "portapapeles_seg": 5.0, "x": true})");
    semilla("config", "negativos.json", R"({"autolock_min": -1, "portapapeles_seg": -9223372036854775808})");
    semilla("config", "cortado.json", R"({"autolock_min": 5, "portapa)");
    semilla("config", "lista.json", "[5, 20]");

    // Base64 texts.
    semilla("b64", "uno.txt", "QQ==");
    semilla("b64", "dos.txt", "QUI=");
    semilla("b64", "tres.txt", "QUJD");
    semilla("b64", "saltos.txt", "SG9s\nYSwg\r\nWnVu VkVMQQ==");
    semilla("b64", "relleno_medio.txt", "QQ=A");
    semilla("b64", "relleno_triple.txt", "Q===");
    semilla("b64", "corto.txt", "QUJ");
    semilla("b64", "sellado.txt", leer(rutas.F_BOVEDA));

    // Backup archives: the program's own, then hand-made ones.
    const fs::path zip = base / "copia.zip";
    crear_copia(rutas, zip);
    const std::string completa = leer(zip);
    semilla("copia", "completa.zip", completa);
    // A ZIP keeps its central directory at the end, so the first half has lost it.
    semilla("copia", "cortada.zip", mitad(completa));
    const std::string boveda = leer(rutas.F_BOVEDA);
    const std::string config = leer(rutas.F_CONFIG);
    semilla("copia", "sin_config.zip", zip_de({{"usuarios.json", usuarios}, {"boveda.enc", boveda}}));
    semilla("copia", "solo_boveda.zip", zip_de({{"boveda.enc", boveda}}));
    semilla("copia", "sin_comprimir.zip",
            zip_de({{"usuarios.json", usuarios, ZIP_CM_STORE}, {"boveda.enc", boveda, ZIP_CM_STORE}}));
    // Names that climb out, start at the root or carry a drive letter sit beside the two proper
    // ones, so that a restore has to judge each name and not only find the files it needs.
    semilla("copia", "rutas_raras.zip",
            zip_de({{"../usuarios.json", usuarios},
                    {"/boveda.enc", boveda},
                    {"C:\\config.json", config},
                    {"usuarios.json", usuarios},
                    {"boveda.enc", boveda},
                    {"sub/../../x", "x"}}));
    // These names match the links that the backup target plants in its data folder, one to a
    // folder outside and one to a file not there yet.
    semilla("copia", "enlaces.zip",
            zip_de({{"usuarios.json", usuarios},
                    {"boveda.enc", boveda},
                    {"enlace/x", "x"},
                    {"enlace_archivo", "y"}}));
    semilla(
        "copia", "carpetas.zip",
        zip_de({{"usuarios.json", usuarios}, {"boveda.enc", boveda}, {"sub/", ""}, {"sub/nota.txt", "n"}}));
    semilla("copia", "usuarios_ilegibles.zip",
            zip_de({{"usuarios.json", "no es json"}, {"boveda.enc", boveda}}));
    // The extra member bears the name of the temporary that the backup target requires to be gone
    // after a restore.
    semilla("copia", "temporal.zip",
            zip_de({{"usuarios.json", usuarios}, {"boveda.enc", boveda}, {"boveda.enc.restaurando", "t"}}));
    // Starts with the signature of a ZIP local header, but no archive follows.
    semilla("copia", "no_zip.bin", "PK\x03\x04 no es un zip");
    return 0;
}
