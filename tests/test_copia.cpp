// Backup archives: what a backup holds, and that a restore either takes the whole archive or changes nothing.

#include "store/copia.hpp"

#include <zip.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "almacen_prueba.hpp"
#include "store/archivo_atomico.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// Compared whole, behind the "ErrorCopia: " prefix that error_de adds, so a refusal with another
// wording or another exception type does not pass for this one.
const std::string NO_VALIDA = "Ese archivo no es una copia válida de ZunVELA.";

// Used in both directions: zip_de writes these and miembros_de reads them back. A nombre ending in
// '/' asks zip_de for a folder entry, and then datos and metodo are ignored.
struct Miembro {
    std::string nombre;
    std::string datos;
    zip_int32_t metodo = ZIP_CM_DEFLATE;
};

// An archive made here with libzip, as any other ZIP tool could have made it.
std::string zip_de(const std::vector<Miembro>& miembros) {
    zip_error_t error;
    zip_error_init(&error);
    // The archive is built in memory. The source starts empty and grows as libzip writes into it,
    // so no file is needed until a test wants one.
    zip_source_t* fuente = zip_source_buffer_create(nullptr, 0, 0, &error);
    zip_error_fini(&error);
    EXPECT_NE(fuente, nullptr);
    zip_t* za = zip_open_from_source(fuente, ZIP_TRUNCATE, nullptr);
    EXPECT_NE(za, nullptr);
    // zip_close releases the archive's reference to its source. The extra reference taken here
    // keeps the finished bytes readable afterwards, and the zip_source_free at the end gives it
    // back.
    zip_source_keep(fuente);
    for (const Miembro& m : miembros) {
        if (m.nombre.ends_with('/')) {
            EXPECT_GE(zip_dir_add(za, m.nombre.c_str(), ZIP_FL_ENC_RAW), 0) << m.nombre;
            continue;
        }
        // The last argument 0 leaves the buffer with the caller. libzip reads it only at
        // zip_close, so miembros has to stay alive and unchanged until then; the const reference
        // parameter covers the whole call.
        zip_source_t* s = zip_source_buffer(za, m.datos.data(), m.datos.size(), 0);
        const zip_int64_t i = zip_file_add(za, m.nombre.c_str(), s, ZIP_FL_ENC_RAW);
        EXPECT_GE(i, 0) << m.nombre;
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), m.metodo, 0);
    }
    // Compression and writing happen here, not in the loop above. Until this returns 0 the source
    // holds no archive to read.
    EXPECT_EQ(zip_close(za), 0);
    std::string bytes;
    EXPECT_EQ(zip_source_open(fuente), 0);
    // Seeking to the end and asking for the position gives the archive's length. The second seek
    // goes back to the start, without which the read would find nothing.
    zip_source_seek(fuente, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(fuente)));
    zip_source_seek(fuente, 0, SEEK_SET);
    EXPECT_EQ(zip_source_read(fuente, bytes.data(), bytes.size()), static_cast<zip_int64_t>(bytes.size()));
    zip_source_close(fuente);
    zip_source_free(fuente);
    return bytes;
}

// The members of an archive on disk, in order, with their compression.
std::vector<Miembro> miembros_de(const fs::path& archivo) {
    std::vector<Miembro> r;
    int codigo = 0;
    // ZIP_CHECKCONS makes libzip compare the local headers with the central directory on opening,
    // so an archive whose two descriptions disagree fails here and not later in a member.
    zip_t* za = zip_open(archivo.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &codigo);
    EXPECT_NE(za, nullptr) << archivo;
    if (!za)
        return r;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        // The raw flag returns the name's bytes as stored, with no conversion of encoding, so the
        // names compared are the ones in the archive.
        zip_stat_index(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st);
        std::string datos(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        // A successful read returns the full declared size. A short read or a decompression error
        // gives another number and shows up as a test failure.
        EXPECT_EQ(zip_fread(f, datos.data(), datos.size()), static_cast<zip_int64_t>(datos.size()));
        zip_fclose(f);
        r.push_back({st.name, datos, static_cast<zip_int32_t>(st.comp_method)});
    }
    // The archive was only read, so it is dropped without the writing step that zip_close would
    // do.
    zip_discard(za);
    return r;
}

// Leaves out the compression method, so that expectations can be written with Pair and don't
// depend on how the bytes were packed.
std::vector<std::pair<std::string, std::string>> nombres_y_datos(const std::vector<Miembro>& ms) {
    std::vector<std::pair<std::string, std::string>> r;
    for (const Miembro& m : ms)
        r.emplace_back(m.nombre, m.datos);
    return r;
}

// Writes v in the byte order ZIP headers use, lowest byte first: 65536 (0x00010000) becomes 00 00
// 01 00. It overwrites four existing bytes, so en + 4 must not pass the end of the string.
void poner_u32(std::string& bytes, std::size_t en, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        bytes[en + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}
// The counterpart of poner_u32 for fields of n bytes, 2 or 4 here. It starts at the highest byte
// and shifts: the bytes 0D 00 give 13. The cast to unsigned char keeps bytes from 0x80 up from
// spreading their sign into the result.
std::uint32_t leer_le(const std::string& bytes, std::size_t en, int n) {
    std::uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[en + static_cast<std::size_t>(i)]);
    return v;
}

// Where `nombre`'s local header (PK\3\4) and central record (PK\1\2) start.
std::pair<std::size_t, std::size_t> cabeceras(const std::string& zip, const std::string& nombre) {
    std::size_t local = std::string::npos;
    std::size_t central = std::string::npos;
    // 46 is the fixed length of a central record and 30 that of a local header; the name follows
    // each. Stopping 46 bytes before the end keeps those reads inside the string.
    for (std::size_t i = 0; i + 46 < zip.size(); ++i) {
        // Comparing the name alone would also accept a longer one with the same beginning, such as
        // "usuarios.json.restaurando" for "usuarios.json". The length field at offset 26, or 28 in
        // the central record, rules that out.
        if (zip.compare(i, 4, "PK\x03\x04") == 0 && zip.compare(i + 30, nombre.size(), nombre) == 0 &&
            leer_le(zip, i + 26, 2) == nombre.size())
            local = i;
        if (zip.compare(i, 4, "PK\x01\x02") == 0 && zip.compare(i + 46, nombre.size(), nombre) == 0 &&
            leer_le(zip, i + 28, 2) == nombre.size())
            central = i;
    }
    EXPECT_NE(local, std::string::npos) << nombre;
    EXPECT_NE(central, std::string::npos) << nombre;
    return {local, central};
}

// Rewrites the uncompressed size `nombre` declares, in both headers so the archive stays consistent.
std::string declarar_tamano(std::string zip, const std::string& nombre, std::uint32_t tam) {
    // The uncompressed size sits at offset 22 of the local header and 24 of the central record.
    // The data, its compressed size and its checksum stay as they were, so the declared size is
    // the only false statement in the archive.
    const auto [local, central] = cabeceras(zip, nombre);
    poner_u32(zip, local + 22, tam);
    poner_u32(zip, central + 24, tam);
    return zip;
}

// Flips one byte in the middle of `nombre`'s stored (compressed) data.
std::string estropear_datos(std::string zip, const std::string& nombre) {
    const std::size_t local = cabeceras(zip, nombre).first;
    // The data begins after the 30 fixed bytes, the name and the extra field, whose lengths are at
    // offsets 26 and 28. With a 6-byte name and no extra field that is local + 36.
    const std::size_t datos = local + 30 + leer_le(zip, local + 26, 2) + leer_le(zip, local + 28, 2);
    const std::size_t comprimido = leer_le(zip, local + 18, 4);
    // XOR with a nonzero value changes the byte whatever it was. In a stored run of 'v' the middle
    // one turns into ','. The member must not be empty, or the byte hit would lie outside its
    // data.
    zip[datos + comprimido / 2] = static_cast<char>(zip[datos + comprimido / 2] ^ 0x5A);
    return zip;
}

// Every file below `carpeta`, by relative name, with its bytes: what "nothing changed" compares.
std::map<std::string, std::string> contenido(const fs::path& carpeta) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
        const std::string rel = fs::relative(e.path(), carpeta).generic_string();
        // Links are tested first because is_directory follows them. A link is recorded by its
        // target and not entered, so replacing it with a real folder changes the snapshot. Folders
        // get a trailing '/', which makes a leftover empty folder visible too.
        if (e.is_symlink())
            r[rel] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_directory())
            r[rel + "/"] = "";
        else
            r[rel] = leer_bytes(e.path());
    }
    return r;
}

// The data files after a restore, without the folder that keeps the files it replaced or the lock a killed
// program left.
std::map<std::string, std::string> datos_de(const fs::path& carpeta) {
    auto r = contenido(carpeta);
    // Matching by prefix removes the set-aside folder together with everything in it, since its
    // contents carry the folder's name at the front of their relative names.
    std::erase_if(r, [](const auto& e) {
        return e.first.starts_with("antes-de-restaurar-") || e.first.starts_with(".zunvela.lock");
    });
    return r;
}

// The activity record is no part of a backup, and a restore leaves it alone.
bool del_registro(const std::string& rel) {
    // The '/' keeps out a sibling whose name merely starts the same way, and still matches the
    // folder itself, which contenido records with a trailing '/'.
    return rel.starts_with(std::string(CARPETA_ACTIVIDAD) + "/");
}
// This and solo_registro split a snapshot into two parts that never overlap. One part is expected
// to change in a restore and the other is not, so they are compared separately.
std::map<std::string, std::string> sin_registro(std::map<std::string, std::string> r) {
    std::erase_if(r, [](const auto& e) { return del_registro(e.first); });
    return r;
}
std::map<std::string, std::string> solo_registro(std::map<std::string, std::string> r) {
    std::erase_if(r, [](const auto& e) { return !del_registro(e.first); });
    return r;
}

// The prefix says which type was caught, so a test can tell a rejected archive from a restore that
// could not be carried out. Any other exception type passes through and fails the test.
std::string error_de(const std::function<void()>& f) {
    try {
        f();
    } catch (const ErrorCopia& e) {
        return std::string("ErrorCopia: ") + e.what();
    } catch (const ErrorVisible& e) {
        return std::string("ErrorVisible: ") + e.what();
    }
    return "sin error";
}

// Bytes no text file would hold, and non-ASCII text: copies must not touch either.
std::string binario() {
    // Begins with a zero byte, so code that treats the data as a C string would lose all of it.
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s + "ñandú · 🔒";
}

// The data files of a real installation: "ana" its administrator, "beto" and "caro" ordinary users, one
// entry named `entrada_unica`; and its vault key.
struct Instalacion {
    std::string usuarios;
    std::string boveda;
    Secreto clave;
};
Instalacion instalacion(const std::string& entrada_unica) {
    EntornoAlmacen e;
    e.preparar(true)->nueva_entrada(entrada(entrada_unica, "Clave-de-Prueba-1"));
    return {leer_bytes(e.rutas.F_USUARIOS), leer_bytes(e.rutas.F_BOVEDA), e.clave_de("ana", PWD_ANA)};
}
// What the data folder holds before each restore, and the other installation its archives come from.
const Instalacion& actual() {
    static const Instalacion i = instalacion("Actual");
    return i;
}
const Instalacion& otra() {
    static const Instalacion i = instalacion("De la otra");
    return i;
}
const AdminCopia ADMIN{"ana", PWD_ANA, ITER_PRUEBA};
const std::string CONFIG = "{\n \"autolock_min\": 3,\n \"portapapeles_seg\": 20\n}";

class Copia : public ::testing::Test {
protected:
    // carpeta has to be declared first: the two members after it are initialised from it, and
    // members are initialised in order of declaration.
    CarpetaTemporal carpeta;
    // Deep enough that ".." parts would climb out of the data folder and still stay in the test's folder.
    Rutas rutas = rutas_en(carpeta / "programa", carpeta.ruta() / "programa" / "a" / "datos");
    // Lies beside "programa", not inside it, so tests can rewrite the archive without disturbing a
    // snapshot of the program folder.
    fs::path archivo = carpeta / "copia.zip";

    const std::string USUARIOS = actual().usuarios;
    const std::string BOVEDA = actual().boveda;

    void SetUp() override {
        fs::create_directories(rutas.DATOS);
        escribir_bytes(rutas.F_USUARIOS, USUARIOS);
        escribir_bytes(rutas.F_BOVEDA, BOVEDA);
    }

    std::string restaurar_desde(const std::string& bytes, const AdminCopia& admin = ADMIN) {
        escribir_bytes(archivo, bytes);
        return error_de([&] { restaurar_copia(rutas, archivo, admin); });
    }
    // A valid backup of the other installation, plus `extra`.
    static std::string copia_con(const std::vector<Miembro>& extra) {
        std::vector<Miembro> ms{{"usuarios.json", otra().usuarios}, {"boveda.enc", otra().boveda}};
        ms.insert(ms.end(), extra.begin(), extra.end());
        return zip_de(ms);
    }
};

TEST_F(Copia, NombreSugerido) {
    EXPECT_EQ(nombre_copia_sugerido("20240315"), "ZunVELA_backup_20240315.zip");
}

TEST_F(Copia, SinConfigDosMiembrosEnOrdenYComprimidos) {
    // The returned names give the order in which members were written. The archive is then read
    // back with libzip, so the check does not rely on the restore code.
    EXPECT_THAT(crear_copia(rutas, archivo), ElementsAre("usuarios.json", "boveda.enc"));
    const auto ms = miembros_de(archivo);
    EXPECT_THAT(nombres_y_datos(ms),
                ElementsAre(Pair("usuarios.json", USUARIOS), Pair("boveda.enc", BOVEDA)));
    for (const Miembro& m : ms)
        EXPECT_EQ(m.metodo, ZIP_CM_DEFLATE) << m.nombre;
    // Nothing is left behind in the data folder.
    EXPECT_THAT(contenido(rutas.DATOS),
                ElementsAre(Pair("boveda.enc", BOVEDA), Pair("usuarios.json", USUARIOS)));
}

TEST_F(Copia, ConConfigTresMiembrosYSustituyeElArchivoExistente) {
    escribir_bytes(rutas.F_CONFIG, CONFIG);
    // Something that isn't even a ZIP is already there, so the copy has to replace it and not add
    // to it.
    escribir_bytes(archivo, "una copia anterior");
    EXPECT_THAT(crear_copia(rutas, archivo), ElementsAre("usuarios.json", "boveda.enc", "config.json"));
    EXPECT_THAT(nombres_y_datos(miembros_de(archivo)),
                ElementsAre(Pair("usuarios.json", USUARIOS), Pair("boveda.enc", BOVEDA),
                            Pair("config.json", CONFIG)));
    EXPECT_FALSE(fs::exists(carpeta / "copia.zip.tmp"));
}

TEST_F(Copia, LaCopiaSoloLaLeeSuDuenoAunqueLaCarpetaSeaDeTodos) {
    // With the folder open to everyone, the file's own mode is the only protection left. It must
    // be exactly 0600, read and write for the owner.
    fs::permissions(carpeta.ruta(), fs::perms::all);
    crear_copia(rutas, archivo);
    EXPECT_EQ(fs::status(archivo).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Copia, CopiaFallidaDejaLaAnteriorIntacta) {
    const std::string anterior = zip_de({{"usuarios.json", "viejo"}, {"boveda.enc", "viejo"}});
    escribir_bytes(archivo, anterior);
    // A vault that cannot be read.
    fs::remove(rutas.F_BOVEDA);
    // A folder under the vault's name makes reading it as a file fail for root as well, which
    // taking away read permission would not do.
    fs::create_directory(rutas.F_BOVEDA);
    EXPECT_THAT(error_de([&] { crear_copia(rutas, archivo); }), HasSubstr("«boveda.enc»"));
    EXPECT_EQ(leer_bytes(archivo), anterior);
    EXPECT_FALSE(fs::exists(carpeta / "copia.zip.tmp"));

    // Nor can a copy be saved where it would destroy the data it copies.
    fs::remove(rutas.F_BOVEDA);
    // The vault is made readable again, so that the refusal which follows can only be about the
    // destination.
    escribir_bytes(rutas.F_BOVEDA, BOVEDA);
    EXPECT_EQ(error_de([&] { crear_copia(rutas, rutas.F_USUARIOS); }),
              "ErrorVisible: La copia no puede guardarse sobre «usuarios.json», que es un archivo de datos.");
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), USUARIOS);
}

TEST_F(Copia, RestaurarReproduceLosArchivosByteAByte) {
    escribir_bytes(rutas.F_CONFIG, CONFIG);
    crear_copia(rutas, archivo);

    const Rutas otra = rutas_en(carpeta / "otro", carpeta.ruta() / "otro" / "datos");
    fs::create_directories(otra.DATOS);
    escribir_bytes(otra.F_USUARIOS, "{\"usuarios\": {\"beto\": {}}}");
    escribir_bytes(otra.F_BOVEDA, "la bóveda de otro");
    restaurar_copia(otra, archivo, ADMIN);
    EXPECT_EQ(datos_de(otra.DATOS), contenido(rutas.DATOS));
}

TEST_F(Copia, CopiaSinConfigRestauraYDejaLaConfigActual) {
    crear_copia(rutas, archivo);
    const Rutas otra = rutas_en(carpeta / "otro", carpeta.ruta() / "otro" / "datos");
    fs::create_directories(otra.DATOS);
    escribir_bytes(otra.F_CONFIG, CONFIG);
    restaurar_copia(otra, archivo, ADMIN);
    EXPECT_THAT(datos_de(otra.DATOS), ElementsAre(Pair("boveda.enc", BOVEDA), Pair("config.json", CONFIG),
                                                  Pair("usuarios.json", USUARIOS)));
}

// None of these is a backup; each is refused with the one message and the data folder keeps every byte.
TEST_F(Copia, LoQueNoEsUnaCopiaSeRechazaSinCambiarNada) {
    escribir_bytes(rutas.F_CONFIG, CONFIG);
    crear_copia(rutas, archivo);
    const std::string buena = leer_bytes(archivo);

    std::vector<Miembro> demasiados{{"usuarios.json", "{}"}, {"boveda.enc", "x"}};
    for (std::size_t i = demasiados.size(); i <= MAX_MIEMBROS_COPIA; ++i)
        demasiados.push_back({"m" + std::to_string(i), ""});

    const std::string grande(64 * 1024, 'v');
    const std::vector<std::pair<std::string, std::string>> casos{
        {"no es un ZIP", "hola, no soy un archivo comprimido"},
        {"vacío", ""},
        {"truncado", buena.substr(0, buena.size() / 2)},
        {"sin el final", buena.substr(0, buena.size() - 10)},
        {"solo la bóveda", zip_de({{"boveda.enc", BOVEDA}})},
        {"solo los usuarios", zip_de({{"usuarios.json", USUARIOS}})},
        {"dentro de una carpeta", zip_de({{"datos/usuarios.json", USUARIOS}, {"datos/boveda.enc", BOVEDA}})},
        {"con otras mayúsculas", zip_de({{"Usuarios.json", USUARIOS}, {"boveda.enc", BOVEDA}})},
        {"con «./» delante", zip_de({{"./usuarios.json", USUARIOS}, {"boveda.enc", BOVEDA}})},
        {"usuarios que no son JSON", zip_de({{"usuarios.json", "no es JSON"}, {"boveda.enc", BOVEDA}})},
        {"usuarios que no son un objeto", zip_de({{"usuarios.json", "[1, 2]"}, {"boveda.enc", BOVEDA}})},
        {"«usuarios» que no es un objeto",
         zip_de({{"usuarios.json", "{\"usuarios\": 3}"}, {"boveda.enc", BOVEDA}})},
        {"demasiados miembros", zip_de(demasiados)},
        {"un miembro enorme", declarar_tamano(copia_con({{"grande", grande}}), "grande",
                                              static_cast<std::uint32_t>(MAX_MIEMBRO_COPIA) + 1)},
        {"en total enorme",
         [&] {
             constexpr auto casi = static_cast<std::uint32_t>(MAX_TOTAL_COPIA / 3 + 1);
             std::string z = copia_con({{"g1", grande}, {"g2", grande}, {"g3", grande}});
             for (const char* n : {"g1", "g2", "g3"})
                 z = declarar_tamano(z, n, casi);
             return z;
         }()},
        {"un miembro que miente sobre su tamaño",
         declarar_tamano(copia_con({{"config.json", grande}}), "config.json", 100)},
        {"un miembro comprimido estropeado",
         estropear_datos(copia_con({{"config.json", grande + binario()}}), "config.json")},
        {"un miembro sin comprimir estropeado",
         estropear_datos(copia_con({{"config.json", grande, ZIP_CM_STORE}}), "config.json")},
        {"la bóveda estropeada", estropear_datos(buena, "boveda.enc")},
        {"un nombre con un salto de línea", copia_con({{"a\nb", "x"}})},
        // What would leave a vault nobody can open.
        {"la bóveda vacía", zip_de({{"usuarios.json", USUARIOS}, {"boveda.enc", ""}})},
        {"la bóveda basura", zip_de({{"usuarios.json", USUARIOS}, {"boveda.enc", binario()}})},
        {"la bóveda demasiado corta",
         zip_de({{"usuarios.json", USUARIOS}, {"boveda.enc", _b64e(Bytes(27, 1))}})},
        {"la bóveda mayor de lo que se lee",
         declarar_tamano(zip_de({{"usuarios.json", USUARIOS}, {"boveda.enc", BOVEDA}}), "boveda.enc",
                         static_cast<std::uint32_t>(MAX_LECTURA) + 1)},
        {"los usuarios demasiado grandes",
         declarar_tamano(zip_de({{"usuarios.json", USUARIOS}, {"boveda.enc", BOVEDA}}), "usuarios.json",
                         static_cast<std::uint32_t>(MAX_USUARIOS_COPIA) + 1)},
        {"la configuración demasiado grande",
         declarar_tamano(copia_con({{"config.json", CONFIG}}), "config.json",
                         static_cast<std::uint32_t>(MAX_CONFIG_COPIA) + 1)},
        {"sin usuarios", zip_de({{"usuarios.json", "{\"usuarios\": {}}"}, {"boveda.enc", BOVEDA}})},
        {"un usuario que es una lista",
         zip_de({{"usuarios.json", "{\"usuarios\": {\"a\": []}}"}, {"boveda.enc", BOVEDA}})},
        {"un usuario nulo",
         zip_de({{"usuarios.json", "{\"usuarios\": {\"a\": null}}"}, {"boveda.enc", BOVEDA}})},
        {"un usuario que es un texto",
         zip_de({{"usuarios.json", "{\"usuarios\": {\"a\": \"x\"}}"}, {"boveda.enc", BOVEDA}})},
        {"un usuario sin su clave",
         [&] {
             Json u = Json::parse(USUARIOS);
             u["usuarios"]["beto"].erase("clave_envuelta");
             return zip_de({{"usuarios.json", u.dump()}, {"boveda.enc", BOVEDA}});
         }()},
    };
    const auto antes = contenido(carpeta.ruta() / "programa");
    for (const auto& [caso, bytes] : casos) {
        EXPECT_EQ(restaurar_desde(bytes), "ErrorCopia: " + NO_VALIDA) << caso;
        EXPECT_EQ(contenido(carpeta.ruta() / "programa"), antes) << caso;
    }
    EXPECT_EQ(error_de([&] { restaurar_copia(rutas, carpeta / "no-existe.zip", ADMIN); }),
              "ErrorCopia: " + NO_VALIDA);
    EXPECT_EQ(error_de([&] { restaurar_copia(rutas, carpeta.ruta(), ADMIN); }), "ErrorCopia: " + NO_VALIDA);
    // The good archive itself restores: the cases above fail for what was done to them.
    EXPECT_EQ(restaurar_desde(buena), "sin error");
}

TEST_F(Copia, NombreRelativo) {
    // ".." parts are dropped, not applied: "a/../../b" gives "a/b" where resolving it would leave
    // the folder. Leading slashes and drive letters are removed repeatedly, so "/C:/D:x" ends as
    // "x". Names made only of such parts come out empty.
    const std::vector<std::pair<std::string, std::string>> casos{
        {"usuarios.json", "usuarios.json"},
        {"../../fuera.txt", "fuera.txt"},
        {"/etc/x", "etc/x"},
        {"C:\\x\\y", "x/y"},
        {"c:x", "x"},
        {"/C:/D:x", "x"},
        {"..\\..\\z", "z"},
        {"a/../../b", "a/b"},
        {"./usuarios.json", "usuarios.json"},
        {"a//b/./c/", "a/b/c"},
        {"\\\\servidor\\recurso\\f", "servidor/recurso/f"},
        {"a/C:/b", "a/C:/b"}, // only a leading drive letter names a drive
        {"...", "..."},
        {"", ""},
        {"/", ""},
        {"../..", ""},
        {"C:", ""},
        {"./.", ""},
    };
    for (const auto& [miembro, esperado] : casos)
        EXPECT_EQ(nombre_relativo(miembro), esperado) << miembro;
}

// Only the data files a backup holds are written, under their relative names; every other member, hostile
// or merely foreign, is ignored, and nothing changes outside the data folder.
TEST_F(Copia, SoloSeEscribenLosArchivosDeDatos) {
    const std::vector<Miembro> ajenos{
        {"../../fuera.txt", "x"},
        {"/etc/x", "x"},
        {"C:\\x\\y", "x"},
        {"a/../../b", "x"},
        {"\\\\servidor\\recurso\\f", "x"},
        {"sub/x", "x"},
        {"usuarios.json.restaurando", "{}"},
        {"boveda.enc.tmp", "x"},
        {".zunvela.lock", "x"},
        {".zunvela.restauracion", "ZunVELA restauración 1\nfuera.txt\n"},
        {"antes-de-restaurar-20240315-090507/usuarios.json", USUARIOS},
        {std::string(CARPETA_ACTIVIDAD) + "/x", "x"},
        {"datos/config.json", "x"},
        // Made relative, a data file still: it lands on the data folder's own.
        {"../../config.json", CONFIG},
    };
    escribir_bytes(archivo, copia_con(ajenos));
    const auto fuera_antes = contenido(carpeta.ruta());
    ASSERT_EQ(error_de([&] { restaurar_copia(rutas, archivo, ADMIN); }), "sin error");
    EXPECT_THAT(datos_de(rutas.DATOS),
                ElementsAre(Pair("boveda.enc", otra().boveda), Pair("config.json", CONFIG),
                            Pair("usuarios.json", otra().usuarios)));
    auto fuera = contenido(carpeta.ruta());
    auto esperado = fuera_antes;
    for (auto* m : {&fuera, &esperado})
        std::erase_if(*m, [](const auto& e) { return e.first.starts_with("programa/a/datos/"); });
    EXPECT_EQ(fuera, esperado);
    EXPECT_FALSE(fs::exists("/etc/x"));
}

TEST_F(Copia, FalloAMitadDeLaExtraccionNoCambiaNada) {
    // The vault's temporary cannot be written (a folder holds its name) after the users file's already was.
    fs::create_directories(rutas.DATOS / "boveda.enc.restaurando" / "algo");
    const auto antes = contenido(carpeta / "programa");
    const std::string error = restaurar_desde(copia_con({}));
    EXPECT_THAT(error, HasSubstr("ErrorVisible: No se pudo restaurar la copia"));
    EXPECT_THAT(error, HasSubstr("«boveda.enc»"));
    EXPECT_THAT(error, HasSubstr("Los datos actuales no han cambiado."));
    // No temporary file is left behind.
    EXPECT_EQ(contenido(carpeta / "programa"), antes);
    fs::remove_all(rutas.DATOS / "boveda.enc.restaurando");

    // A member over a folder is refused before anything is written.
    fs::create_directory(rutas.F_CONFIG);
    const auto antes2 = contenido(carpeta / "programa");
    EXPECT_THAT(restaurar_desde(copia_con({{"config.json", CONFIG}})),
                HasSubstr("«config.json» es una carpeta"));
    EXPECT_EQ(contenido(carpeta / "programa"), antes2);
}

TEST_F(Copia, UnEnlaceNoSacaNadaDeLaCarpetaDeDatos) {
    fs::create_directory(carpeta / "fuera");
    escribir_bytes(carpeta / "fuera" / "config.json", "de fuera");
    fs::create_symlink(carpeta / "fuera" / "config.json", rutas.F_CONFIG);
    const auto antes = contenido(carpeta / "programa");
    EXPECT_THAT(restaurar_desde(copia_con({{"config.json", CONFIG}})),
                HasSubstr("«config.json» queda fuera de la carpeta de datos"));
    EXPECT_THAT(contenido(carpeta / "fuera"), ElementsAre(Pair("config.json", "de fuera")));
    EXPECT_EQ(contenido(carpeta / "programa"), antes);
}

TEST_F(Copia, LasEntradasDeCarpetaNoSeEscriben) {
    ASSERT_EQ(restaurar_desde(zip_de({{"usuarios.json", otra().usuarios},
                                      {"vacia/", ""},
                                      {"config.json/", ""},
                                      {"boveda.enc", otra().boveda}})),
              "sin error");
    EXPECT_THAT(datos_de(rutas.DATOS),
                ElementsAre(Pair("boveda.enc", otra().boveda), Pair("usuarios.json", otra().usuarios)));
}

TEST_F(Copia, LosArchivosAnterioresQuedanApartadosEnLaCarpetaDeDatos) {
    escribir_bytes(rutas.F_CONFIG, CONFIG);
    const auto antes = contenido(rutas.DATOS);
    escribir_bytes(archivo, copia_con({}));
    const Instante t = instante_local(2024, 3, 15, 9, 5, 7);
    const auto reloj = [t] {
        return t;
    };
    const auto apartados = restaurar_copia(rutas, archivo, ADMIN, reloj);
    ASSERT_TRUE(apartados);
    EXPECT_EQ(*apartados, rutas.DATOS / "antes-de-restaurar-20240315-090507");
    EXPECT_EQ(contenido(*apartados), antes);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), otra().usuarios);
    // Restoring twice in the same second keeps both earlier states.
    const auto segundos = restaurar_copia(rutas, archivo, ADMIN, reloj);
    ASSERT_TRUE(segundos);
    EXPECT_EQ(*segundos, rutas.DATOS / "antes-de-restaurar-20240315-090507-2");
    EXPECT_EQ(leer_bytes(*segundos / "usuarios.json"), otra().usuarios);
    EXPECT_EQ(datos_de(rutas.DATOS).size(), 3u);

    // An empty data folder has nothing to keep.
    fs::remove_all(rutas.DATOS);
    EXPECT_EQ(restaurar_copia(rutas, archivo, ADMIN, reloj), std::nullopt);
}

// The vault being replaced is kept whatever size the store allows it, far past any other member's bound.
TEST_F(Copia, UnaBovedaGrandeQuedaApartadaEntera) {
    std::string grande(MAX_MIEMBRO_COPIA + 1, 'x');
    escribir_bytes(rutas.F_BOVEDA, grande);
    escribir_bytes(archivo, copia_con({}));
    const auto apartados = restaurar_copia(rutas, archivo, ADMIN);
    ASSERT_TRUE(apartados);
    EXPECT_EQ(fs::file_size(*apartados / "boveda.enc"), grande.size());
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), otra().usuarios);
}

// Before anything is replaced, an administrator of the archive opens its vault with the archive's own
// users file, as a login would; files that do not belong together, or credentials that do not open them,
// are refused with what is wrong, and neither the data folder nor the archive changes.
TEST_F(Copia, SoloSeRestauraLoQueUnAdministradorDeLaCopiaAbre) {
    const Instalacion& o = otra();
    const auto con_registro = [&](const std::function<void(Json&)>& cambio) {
        Json u = Json::parse(o.usuarios);
        cambio(u["usuarios"]["ana"]);
        return u.dump(1);
    };
    const std::string SIN_CAMBIOS = " No se ha cambiado nada.";
    struct Caso {
        const char* nombre;
        std::string usuarios;
        std::string boveda;
        AdminCopia admin;
        std::string error;
    };
    const std::vector<Caso> casos{
        {"la bóveda sellada con otra clave", o.usuarios, actual().boveda, ADMIN,
         "La copia está dañada: su bóveda no se abre con la clave de sus usuarios."},
        {"los usuarios de otra carpeta", actual().usuarios, o.boveda, ADMIN,
         "La copia está dañada: su bóveda no se abre con la clave de sus usuarios."},
        {"bytes al azar con forma de bóveda", o.usuarios, _b64e(bytes_aleatorios(200)), ADMIN,
         "La copia está dañada: su bóveda no se abre con la clave de sus usuarios."},
        {"una bóveda que no es JSON", o.usuarios, cifrar(o.clave, bytes_de("no es JSON")), ADMIN,
         "La copia está dañada: su bóveda se descifra, pero no se puede leer."},
        {"una bóveda que es una lista", o.usuarios, cifrar(o.clave, bytes_de("[]")), ADMIN,
         "La copia está dañada: su bóveda se descifra, pero no se puede leer."},
        {"una bóveda más honda de lo que se lee", o.usuarios,
         cifrar(o.clave, bytes_de("{\"x\": " + std::string(200, '[') + std::string(200, ']') + "}")), ADMIN,
         "La copia está dañada: su bóveda se descifra, pero no se puede leer."},
        {"la clave envuelta de otro", con_registro([&](Json& r) {
             r["clave_envuelta"] = Json::parse(actual().usuarios)["usuarios"]["ana"]["clave_envuelta"];
         }),
         o.boveda, ADMIN, "La copia está dañada: la clave de «ana» no se puede descifrar."},
        {"otra contraseña",
         o.usuarios,
         o.boveda,
         {"ana", PWD_BETO, ITER_PRUEBA},
         "Esa no es la contraseña maestra de «ana» en la copia."},
        {"otro número de iteraciones",
         o.usuarios,
         o.boveda,
         {"ana", PWD_ANA, ITER_PRUEBA + 1},
         "Esa no es la contraseña maestra de «ana» en la copia."},
        {"un usuario que la copia no tiene",
         o.usuarios,
         o.boveda,
         {"zoe", PWD_ANA, ITER_PRUEBA},
         "La copia no tiene ningún administrador «zoe»."},
        {"un usuario que no es administrador",
         o.usuarios,
         o.boveda,
         {"beto", PWD_BETO, ITER_PRUEBA},
         "La copia no tiene ningún administrador «beto»."},
        {"el nombre con otras mayúsculas",
         o.usuarios,
         o.boveda,
         {"Ana", PWD_ANA, ITER_PRUEBA},
         "La copia no tiene ningún administrador «Ana»."},
    };
    const auto antes = contenido(carpeta.ruta() / "programa");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const std::string zip = zip_de({{"usuarios.json", c.usuarios}, {"boveda.enc", c.boveda}});
        EXPECT_EQ(restaurar_desde(zip, c.admin), "ErrorCopia: " + c.error + SIN_CAMBIOS);
        EXPECT_EQ(contenido(carpeta.ruta() / "programa"), antes);
        EXPECT_EQ(leer_bytes(archivo), zip);
    }
    // Wrong passwords count nowhere: neither in the archive nor here, and no lock-out follows.
    escribir_bytes(archivo, copia_con({}));
    const std::string copia = leer_bytes(archivo);
    for (int i = 0; i < 6; ++i)
        EXPECT_THAT(error_de([&] {
                        restaurar_copia(rutas, archivo, {"ana", "mal", ITER_PRUEBA});
                    }),
                    HasSubstr("Esa no es la contraseña maestra"));
    EXPECT_EQ(contenido(carpeta.ruta() / "programa"), antes);
    EXPECT_EQ(leer_bytes(archivo), copia);
    EXPECT_EQ(restaurar_desde(copia), "sin error");
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), o.boveda);
    // A lock-out the archive recorded delayed logins where it was made; it does not stop the proof, and
    // the users file is restored as it was.
    const std::string bloqueada = con_registro([](Json& r) {
        r["intentos"] = 5;
        r["bloqueado_hasta"] = "2999-01-01 00:00:00";
    });
    EXPECT_EQ(restaurar_desde(zip_de({{"usuarios.json", bloqueada}, {"boveda.enc", o.boveda}})), "sin error");
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), bloqueada);
}

// A vault never written is a new one: the administrator's password is still proven against the wrapped key.
TEST(PruebaDeCopia, SinBovedaSeCompruebaLaClaveEnvuelta) {
    const Instalacion& o = otra();
    Json ajena = Json::parse(o.usuarios);
    ajena["usuarios"]["ana"]["clave_envuelta"] =
        Json::parse(actual().usuarios)["usuarios"]["ana"]["clave_envuelta"];
    const std::vector<std::tuple<std::string, std::string, PruebaCopia>> casos{
        {o.usuarios, PWD_ANA, PruebaCopia::abre},
        {o.usuarios, PWD_BETO, PruebaCopia::password_incorrecta},
        {ajena.dump(), PWD_ANA, PruebaCopia::clave_danada},
    };
    for (const auto& [usuarios, password, esperado] : casos)
        EXPECT_EQ(probar_copia(usuarios, nullptr, "ana", password, ITER_PRUEBA), esperado) << password;
}

// An archive of a few kilobytes that claims a huge member is refused without the memory it claims.
TEST_F(Copia, UnTamanoDeclaradoNoSeReservaAntesDeLeerlo) {
    const std::string grande(64 * 1024, 'v');
    escribir_bytes(archivo, declarar_tamano(zip_de({{"usuarios.json", USUARIOS}, {"boveda.enc", grande}}),
                                            "boveda.enc", static_cast<std::uint32_t>(MAX_LECTURA)));
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        rusage antes{};
        ::getrusage(RUSAGE_SELF, &antes);
        const std::string error = error_de([&] { restaurar_copia(rutas, archivo, ADMIN); });
        rusage despues{};
        ::getrusage(RUSAGE_SELF, &despues);
        const long crecio_kib = despues.ru_maxrss - antes.ru_maxrss;
        ::_exit(error == "ErrorCopia: " + NO_VALIDA ? (crecio_kib < 32 * 1024 ? 0 : 2) : 1);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0) << "1: not refused, 2: the claimed size was allocated";
}

// The hook lambda captures nothing and reads the step from here. Only the child sets it, so the
// parent's value stays 0.
int paso_final = 0;

// The data folder as the next program finds it, without the lock a killed one left.
std::map<std::string, std::string> sin_cerrojo(const fs::path& datos) {
    auto r = contenido(datos);
    std::erase_if(r, [](const auto& e) { return e.first.starts_with(".zunvela.lock"); });
    return r;
}

// A restore killed after any of its steps leaves, once the next store is opened, either the old data and
// nothing else (no temporary, no journal, no folder of earlier files that would say it happened) or the new
// data, complete, with a working login and the old files kept beside it.
TEST(CopiaAlmacen, UnaRestauracionMatadaEntreDosPasosQuedaEnteraOSinHacer) {
    EntornoAlmacen origen;
    origen.preparar(true)->nueva_entrada(entrada("Banco", "Clave-del-Banco-1"));
    const fs::path archivo = origen.carpeta / "copia.zip";
    escribir_bytes(origen.rutas.F_CONFIG, "{\"autolock_min\": 7}");
    crear_copia(origen.rutas, archivo);
    const auto nuevos = sin_registro(contenido(origen.rutas.DATOS));
    ASSERT_FALSE(solo_registro(contenido(origen.rutas.DATOS)).empty());

    bool completa = false;
    bool vista_sin_hacer = false;
    bool vista_hecha = false;
    for (int paso = 1; !completa && paso < 30; ++paso) {
        SCOPED_TRACE("paso " + std::to_string(paso));
        EntornoAlmacen destino;
        destino.abrir()->crear_primer_admin("zoe", "Clave-de-Zoe-2024");
        escribir_bytes(destino.rutas.F_CONFIG, "{\"autolock_min\": 3}");
        const auto viejos = contenido(destino.rutas.DATOS);
        ASSERT_FALSE(solo_registro(viejos).empty());

        const pid_t hijo = ::fork();
        ASSERT_GE(hijo, 0);
        if (hijo == 0) {
            paso_final = paso;
            tras_paso_restauracion = [](int p) {
                if (p == paso_final)
                    ::raise(SIGKILL);
            };
            restaurar_copia(destino.rutas, archivo, ADMIN);
            ::_exit(1);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
        completa = WIFEXITED(estado) && WEXITSTATUS(estado) == 1;
        ASSERT_TRUE(completa || (WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL));

        auto alm = destino.abrir();
        const auto ahora = sin_cerrojo(destino.rutas.DATOS);
        const bool hecha = sin_registro(datos_de(destino.rutas.DATOS)) == nuevos;
        if (hecha) {
            vista_hecha = true;
            std::map<std::string, std::string> apartados;
            for (const auto& [nombre, bytes] : ahora)
                if (nombre.starts_with("antes-de-restaurar-") && !nombre.ends_with('/'))
                    apartados[nombre.substr(nombre.find('/') + 1)] = bytes;
            EXPECT_THAT(apartados, ElementsAre(Pair("boveda.enc", viejos.at("boveda.enc")),
                                               Pair("config.json", viejos.at("config.json")),
                                               Pair("usuarios.json", viejos.at("usuarios.json"))));
            EXPECT_TRUE(alm->login("beto", PWD_BETO).ok);
        } else {
            // Once committed, a restore stays done whatever step it is killed at.
            EXPECT_FALSE(vista_hecha);
            vista_sin_hacer = true;
            EXPECT_EQ(ahora, viejos);
            EXPECT_TRUE(alm->login("zoe", "Clave-de-Zoe-2024").ok);
        }
        EXPECT_EQ(solo_registro(ahora), solo_registro(viejos));
    }
    EXPECT_TRUE(completa);
    EXPECT_TRUE(vista_sin_hacer);
    EXPECT_TRUE(vista_hecha);
}

// What a restore killed before its journal was complete leaves: the next start drops it all, the half-written
// journal too, and the data stays as it was.
TEST(CopiaAlmacen, LoQueDejaUnaRestauracionSinDiarioSeRetiraAlArrancar) {
    EntornoAlmacen e;
    e.preparar();
    const auto antes = sin_cerrojo(e.rutas.DATOS);
    escribir_bytes(e.rutas.DATOS / ".zunvela.restauracion.tmp", "ZunVELA restauración 1\nusuar");
    escribir_bytes(e.rutas.DATOS / "usuarios.json.restaurando", "{}");
    fs::create_directory(e.rutas.DATOS / "antes-de-restaurar-20240315-090507.restaurando");
    escribir_bytes(e.rutas.DATOS / "antes-de-restaurar-20240315-090507.restaurando" / "usuarios.json", "{}");
    auto alm = e.abrir();
    EXPECT_EQ(sin_cerrojo(e.rutas.DATOS), antes);
    EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);
}

TEST(CopiaAlmacen, UnDiarioQueNoEsDeZunvelaSeDejaEnPaz) {
    EntornoAlmacen e;
    e.preparar();
    // The second line names a file to be replaced and the matching ".restaurando" file is ready.
    // The unfamiliar first line is the one thing that keeps this from being carried out.
    escribir_bytes(e.rutas.DATOS / ".zunvela.restauracion", "cualquier cosa\nusuarios.json\n");
    escribir_bytes(e.rutas.DATOS / "usuarios.json.restaurando", "{}");
    const std::string antes = leer_bytes(e.rutas.F_USUARIOS);
    // The direct call reports the unknown journal, while opening the store afterwards still works
    // and leaves the users file alone. Had "{}" replaced it, ana could not log in.
    EXPECT_THROW(completar_restauracion(e.rutas), ErrorArchivo);
    auto alm = e.abrir();
    EXPECT_EQ(leer_bytes(e.rutas.F_USUARIOS), antes);
    EXPECT_TRUE(alm->login("ana", PWD_ANA).ok);
}

// The whole road through real stores: the archive's users log in, the ones it replaced do not.
TEST(CopiaAlmacen, TrasRestaurarEntranLosUsuariosDeLaCopia) {
    EntornoAlmacen origen;
    {
        auto alm = origen.preparar(true);
        alm->nueva_entrada(entrada("Banco", "Clave-del-Banco-1"));
    }
    const fs::path archivo = origen.carpeta / "copia.zip";
    crear_copia(origen.rutas, archivo);

    EntornoAlmacen destino;
    {
        auto alm = destino.abrir();
        alm->crear_primer_admin("zoe", "Clave-de-Zoe-2024");
    }
    restaurar_copia(destino.rutas, archivo, ADMIN);

    auto alm = destino.abrir();
    EXPECT_EQ(par(alm->login("zoe", "Clave-de-Zoe-2024")), Par(false, "Usuario o contraseña incorrectos"));
    ASSERT_EQ(par(alm->login("beto", PWD_BETO)), Par(true, ""));
    EXPECT_THAT(nombres(alm->entradas_visibles()), ElementsAre("Banco"));
}

} // namespace
} // namespace zunvela::pruebas
