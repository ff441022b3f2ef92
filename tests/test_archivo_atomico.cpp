#include "store/archivo_atomico.hpp"

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archivos_prueba.hpp"
#include "carpeta_temporal.hpp"
#include "store/almacen.hpp"
#include "store/cerrojo.hpp"
#include "store/preferencias.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zunvela::ErrorArchivo;
using zunvela::pruebas::CarpetaTemporal;
using zunvela::pruebas::escribir_bytes;
using zunvela::pruebas::leer_bytes;
using zunvela::pruebas::nombres_en;

// The test program stands in for the system's fsync, to make a folder's sync fail on demand.
bool fallar_fsync_de_carpetas = false;
// Lets a test confirm that a folder sync was really attempted and failed.
int carpetas_sin_sincronizar = 0;

// Only descriptors of folders fail, so the data of regular files is still synced. The normal path
// uses the raw system call, since calling fsync by name would enter this function again.
extern "C" int fsync(int fd) {
    struct stat st {};
    if (fallar_fsync_de_carpetas && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ++carpetas_sin_sincronizar;
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

// And for open, to make one file fail to open the way a share answers now and then.
int aperturas_que_fallan = 0;
// The errno given by each simulated failure. The tests expect EIO to be retried, and EACCES or
// ENOSPC to be reported at once.
int error_al_abrir = EIO;
// Compared with the end of the path, so the temporary folder's name does not matter. The leading
// slash makes the whole file name count, and "/usuarios.json" does not match "usuarios.json.tmp".
std::string_view que_falla = "/.zunvela.lock/titular";

extern "C" int open(const char* ruta, int flags, ...) {
    unsigned modo = 0;
    // The mode is passed only with these flags, and reading an absent variadic argument is
    // undefined. O_TMPFILE includes the bits of O_DIRECTORY, so the whole mask is compared; a test
    // for nonzero would also match a plain folder open.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list a;
        va_start(a, flags);
        modo = va_arg(a, unsigned);
        va_end(a);
    }
    const std::string_view r(ruta);
    // Each matching open uses up one failure: with 3, three opens fail and the fourth reaches the
    // system.
    if (aperturas_que_fallan > 0 && r.ends_with(que_falla)) {
        --aperturas_que_fallan;
        errno = error_al_abrir;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_openat, AT_FDCWD, ruta, flags, modo));
}

namespace {

// Every byte value once, including zero and line endings, to reveal text conversion or a stop at
// the first zero.
std::string binario() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

class EscrituraAtomica : public ::testing::Test {
protected:
    // Must stay declared before destino, whose initializer uses it: members are built in order of
    // declaration.
    CarpetaTemporal tmp;
    fs::path destino = tmp / "usuarios.json";
};

TEST_F(EscrituraAtomica, EscribeLosBytesExactosSinDejarTemporal) {
    const std::string casos[] = {
        "", "{\n \"a\": 1\n}", binario(), std::string(3 * 1024 * 1024 + 7, 'x'), // several write() calls
    };
    for (const auto& contenido : casos) {
        zunvela::escribir_atomico(destino, contenido);
        EXPECT_EQ(leer_bytes(destino), contenido) << "size " << contenido.size();
        EXPECT_EQ(zunvela::leer_archivo(destino), contenido);
        EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
    }
}

TEST_F(EscrituraAtomica, ReemplazaUnArchivoMasLargoSinRestos) {
    escribir_bytes(destino, std::string(10000, 'v'));
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(leer_bytes(destino), "nuevo");
}

TEST_F(EscrituraAtomica, ConservaLosPermisosDelArchivoQueReemplaza) {
    escribir_bytes(destino, "viejo");
    fs::permissions(destino, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(fs::status(destino).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(EscrituraAtomica, UnArchivoNuevoSoloLoLeeQuienPuedeEscribirEnLaCarpeta) {
    struct Caso {
        fs::perms carpeta;
        zunvela::Alcance alcance;
        fs::perms archivo;
    };
    using P = fs::perms;
    // Group and others get read and write only where they can write in the folder: 0755 gives
    // 0600, 0770 gives 0660 and 0777 gives 0666. Alcance::privado gives 0600 even in a folder open
    // to all.
    const Caso casos[] = {
        {P::owner_all, zunvela::Alcance::carpeta, P::owner_read | P::owner_write},
        {P::owner_all | P::group_read | P::group_exec | P::others_read | P::others_exec,
         zunvela::Alcance::carpeta, P::owner_read | P::owner_write},
        {P::owner_all | P::group_all, zunvela::Alcance::carpeta,
         P::owner_read | P::owner_write | P::group_read | P::group_write},
        {P::all, zunvela::Alcance::carpeta,
         P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read | P::others_write},
        {P::all | P::sticky_bit, zunvela::Alcance::privado, P::owner_read | P::owner_write},
    };
    // The result must not depend on the umask: 022 alone would cut 0660 down to 0640, and 077
    // would cut it to 0600.
    for (const mode_t mascara : {mode_t{022}, mode_t{0}, mode_t{077}}) {
        for (const Caso& c : casos) {
            const fs::path archivo = tmp / "nuevo.json";
            // A file left by the previous case would pass its permissions on to the new one.
            fs::remove(archivo);
            fs::permissions(tmp.ruta(), c.carpeta);
            // The umask belongs to the whole process, so it is restored right after the write.
            const mode_t previa = ::umask(mascara);
            zunvela::escribir_atomico(archivo, "nuevo", c.alcance);
            ::umask(previa);
            EXPECT_EQ(fs::status(archivo).permissions(), c.archivo)
                << "folder " << std::oct << static_cast<unsigned>(c.carpeta) << " umask " << mascara;
        }
    }
}

TEST_F(EscrituraAtomica, UnTemporalQueQuedoDeAntesSeReutiliza) {
    escribir_bytes(tmp / "usuarios.json.tmp", std::string(500, 'r'));
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(leer_bytes(destino), "nuevo");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
}

TEST_F(EscrituraAtomica, UnEnlaceOUnaFifoEnLugarDelTemporalNoDesviaNiDetieneLaEscritura) {
    escribir_bytes(tmp / "ajeno", "ajeno");
    fs::create_symlink(tmp / "ajeno", tmp / "usuarios.json.tmp");
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(leer_bytes(tmp / "ajeno"), "ajeno");
    EXPECT_EQ(leer_bytes(destino), "nuevo");
    EXPECT_FALSE(fs::is_symlink(destino));

    ASSERT_EQ(::mkfifo((tmp / "usuarios.json.tmp").c_str(), 0600), 0);
    zunvela::escribir_atomico(destino, "otra vez");
    EXPECT_EQ(leer_bytes(destino), "otra vez");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"ajeno", "usuarios.json"}));
}

// A save that died before its rename, run by another account of the same shared folder, left its temporary.
TEST_F(EscrituraAtomica, UnTemporalAjenoQueNoSePuedeAbrirNoImpideGuardar) {
    fs::permissions(tmp.ruta(), fs::perms::all);
    escribir_bytes(destino, "viejo");
    fs::permissions(destino, fs::perms::all);
    escribir_bytes(tmp / "usuarios.json.tmp", "a medias");
    fs::permissions(tmp / "usuarios.json.tmp", fs::perms::owner_read);
    const pid_t hijo = ::fork();
    ASSERT_GE(hijo, 0);
    if (hijo == 0) {
        // As root every file can be opened: become another account, to whom the temporary is foreign.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        try {
            zunvela::escribir_atomico(destino, "nuevo");
        } catch (const ErrorArchivo&) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(hijo, &estado, 0), hijo);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), 0);
    EXPECT_EQ(leer_bytes(destino), "nuevo");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
}

TEST_F(EscrituraAtomica, PorPiezasEscribeSuUnionYSiFallaAMitadNoDejaNada) {
    zunvela::escribir_atomico(destino, "anterior");
    zunvela::escribir_atomico(destino, [](const std::function<void(std::string_view)>& escribir) {
        escribir("uno,");
        escribir("");
        escribir(std::string(100000, 'x'));
    });
    EXPECT_EQ(leer_bytes(destino), "uno," + std::string(100000, 'x'));
    EXPECT_EQ(nombres_en(tmp.ruta()), std::set<std::string>{"usuarios.json"});

    EXPECT_THROW(zunvela::escribir_atomico(destino,
                                           [](const std::function<void(std::string_view)>& escribir) {
                                               escribir(std::string(100000, 'y'));
                                               throw std::runtime_error("a medias");
                                           }),
                 std::runtime_error);
    EXPECT_EQ(leer_bytes(destino), "uno," + std::string(100000, 'x'));
    EXPECT_EQ(nombres_en(tmp.ruta()), std::set<std::string>{"usuarios.json"});
}

// What its reader would refuse is never written: up to the bound the file is written, one byte more and the
// old file stays, whether the contents come whole or in pieces.
TEST_F(EscrituraAtomica, NadaMasLargoQueElTopeSeEscribe) {
    constexpr std::size_t TOPE = 3 * 1024;
    const auto en_piezas = [](std::size_t largo) -> zunvela::Productor {
        return [largo](const std::function<void(std::string_view)>& escribir) {
            for (std::size_t hecho = 0; hecho < largo; hecho += 1000)
                escribir(std::string(std::min<std::size_t>(1000, largo - hecho), 'p'));
        };
    };
    for (const bool por_piezas : {false, true}) {
        SCOPED_TRACE(por_piezas);
        zunvela::escribir_atomico(destino, "anterior");
        const auto guardar = [&](std::size_t largo) {
            if (por_piezas)
                zunvela::escribir_atomico(destino, en_piezas(largo), zunvela::Alcance::carpeta, TOPE);
            else
                zunvela::escribir_atomico(destino, std::string(largo, 'p'), zunvela::Alcance::carpeta, TOPE);
        };
        try {
            guardar(TOPE + 1);
            ADD_FAILURE() << "se escribió más que el tope";
        } catch (const ErrorArchivo& e) {
            EXPECT_STREQ(e.what(), "No se pudo guardar «usuarios.json»: pasaría de 3 KiB, más de lo que se "
                                   "podría volver a abrir. No se ha cambiado nada.");
        }
        EXPECT_EQ(leer_bytes(destino), "anterior");
        EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
        guardar(TOPE);
        EXPECT_EQ(zunvela::leer_archivo(destino, TOPE), std::string(TOPE, 'p'));
    }
}

TEST_F(EscrituraAtomica, SiLaCarpetaNoSeSincronizaTrasRenombrarCuentaComoGuardado) {
    escribir_bytes(destino, "viejo");
    fallar_fsync_de_carpetas = true;
    EXPECT_NO_THROW(zunvela::escribir_atomico(destino, "nuevo"));
    fallar_fsync_de_carpetas = false;
    EXPECT_GT(carpetas_sin_sincronizar, 0);
    EXPECT_EQ(leer_bytes(destino), "nuevo");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
}

TEST_F(EscrituraAtomica, SiNoPuedeReemplazarDejaLoAnteriorYNoDejaTemporal) {
    // rename() cannot put a file over a folder, so the write fails at its last step.
    fs::create_directories(destino);
    escribir_bytes(destino / "dentro", "intacto");
    try {
        zunvela::escribir_atomico(destino, "nuevo");
        FAIL() << "expected ErrorArchivo";
    } catch (const ErrorArchivo& e) {
        EXPECT_THAT(e.what(), HasSubstr("No se pudo guardar «usuarios.json»"));
    }
    EXPECT_TRUE(fs::is_directory(destino));
    EXPECT_EQ(leer_bytes(destino / "dentro"), "intacto");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
}

TEST_F(EscrituraAtomica, SiNoPuedeCrearElTemporalElArchivoViejoQuedaIntacto) {
    escribir_bytes(destino, "viejo");
    fs::create_directories(tmp / "usuarios.json.tmp");
    EXPECT_THROW(zunvela::escribir_atomico(destino, "nuevo"), ErrorArchivo);
    EXPECT_EQ(leer_bytes(destino), "viejo");
    EXPECT_TRUE(fs::is_directory(tmp / "usuarios.json.tmp"));
}

TEST_F(EscrituraAtomica, UnaCarpetaQueNoExisteOIntocableEsUnError) {
    // The first path lacks its parent folder; in /proc not even root can create a file.
    for (const fs::path& p : {tmp / "falta" / "config.json", fs::path("/proc/config.json")}) {
        try {
            zunvela::escribir_atomico(p, "x");
            ADD_FAILURE() << p;
        } catch (const ErrorArchivo& e) {
            EXPECT_THAT(e.what(), HasSubstr("«config.json»"));
        }
    }
    // Writing does not create missing folders; that is left to crear_carpeta.
    EXPECT_FALSE(fs::exists(tmp / "falta"));
}

TEST(LeerArchivo, UnaFifoOUnDispositivoSeRechazanSinEsperar) {
    CarpetaTemporal tmp;
    ASSERT_EQ(::mkfifo((tmp / "usuarios.json").c_str(), 0600), 0);
    // Opening the FIFO would wait for a writer and /dev/zero never ends, so both must be refused
    // by their type, not by reading them.
    for (const fs::path& p : {tmp / "usuarios.json", fs::path("/dev/zero")}) {
        try {
            zunvela::leer_archivo(p);
            ADD_FAILURE() << p;
        } catch (const ErrorArchivo& e) {
            EXPECT_THAT(e.what(), HasSubstr("no es un archivo normal")) << p;
        }
    }
}

TEST(LeerArchivo, RespetaElMaximoYFallaSiNoPuedeLeer) {
    CarpetaTemporal tmp;
    escribir_bytes(tmp / "boveda.enc", std::string(100, 'b'));
    EXPECT_EQ(zunvela::leer_archivo(tmp / "boveda.enc", 100), std::string(100, 'b'));
    EXPECT_THROW(zunvela::leer_archivo(tmp / "boveda.enc", 99), ErrorArchivo);
    EXPECT_THROW(zunvela::leer_archivo(tmp / "no_existe.json"), ErrorArchivo);
    try {
        zunvela::leer_archivo(tmp.ruta());
        FAIL() << "a folder is not a file";
    } catch (const ErrorArchivo& e) {
        EXPECT_THAT(e.what(), HasSubstr("No se pudo leer"));
    }
}

TEST(LeerArchivo, PorTrozosDaLosMismosBytesOFalsoSinEsperar) {
    CarpetaTemporal tmp;
    std::string grande;
    for (int i = 0; i < 300000; ++i)
        grande.push_back(static_cast<char>(i * 7));
    for (const std::string& contenido : {std::string(), std::string("x"), grande}) {
        escribir_bytes(tmp / "boveda.enc", contenido);
        std::string leido;
        EXPECT_TRUE(zunvela::leer_por_trozos(tmp / "boveda.enc", [&](std::string_view t) { leido += t; }));
        EXPECT_EQ(leido, contenido);
    }
    ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
    for (const fs::path& p : {tmp / "fifo", fs::path("/dev/zero"), tmp / "no_existe", tmp.ruta()}) {
        EXPECT_FALSE(zunvela::leer_por_trozos(p, [](std::string_view) {})) << p;
        EXPECT_EQ(zunvela::huella_leida(p), std::nullopt) << p;
    }
}

TEST(LeerArchivo, LaHuellaLeidaEsLaDelContenido) {
    CarpetaTemporal tmp;
    for (const std::string& contenido : {std::string(), std::string("{}"), std::string(200000, 'z')}) {
        escribir_bytes(tmp / "boveda.enc", contenido);
        EXPECT_EQ(zunvela::huella_leida(tmp / "boveda.enc"), zunvela::huella(contenido));
    }
    EXPECT_NE(zunvela::huella_leida(tmp / "boveda.enc"), zunvela::huella(std::string(199999, 'z')));
}

TEST(LeerArchivo, UnErrorDeEntradaSalidaPasajeroSeLeeOtraVez) {
    CarpetaTemporal tmp;
    escribir_bytes(tmp / "usuarios.json", "{}");
    que_falla = "/usuarios.json";
    error_al_abrir = EIO;
    aperturas_que_fallan = 3;
    EXPECT_EQ(zunvela::leer_archivo(tmp / "usuarios.json"), "{}");
    aperturas_que_fallan = 1 << 30;
    EXPECT_THROW(zunvela::leer_archivo(tmp / "usuarios.json"), ErrorArchivo);
    error_al_abrir = EACCES;
    aperturas_que_fallan = 1;
    EXPECT_THROW(zunvela::leer_archivo(tmp / "usuarios.json"), ErrorArchivo);
    EXPECT_EQ(aperturas_que_fallan, 0) << "a refusal is not tried again";
    aperturas_que_fallan = 0;
}

// A share's client may not find, for a moment, a file another computer is replacing: one that was there a
// moment ago is looked for again; one that is not there is absent at once.
TEST(LeerArchivo, UnArchivoQueFaltaUnMomentoSeBuscaOtraVez) {
    CarpetaTemporal tmp;
    const fs::path usuarios = tmp / "usuarios.json";
    escribir_bytes(usuarios, "{}");
    que_falla = "/usuarios.json";
    error_al_abrir = ENOENT;
    aperturas_que_fallan = 3;
    EXPECT_EQ(zunvela::leer_si_existe(usuarios), "{}");
    EXPECT_EQ(aperturas_que_fallan, 0);
    aperturas_que_fallan = 0;

    fs::rename(usuarios, tmp / "aparte");
    EXPECT_EQ(zunvela::leer_si_existe(usuarios), std::nullopt);
    std::thread vuelve([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fs::rename(tmp / "aparte", usuarios);
    });
    EXPECT_EQ(zunvela::leer_si_existe(usuarios, zunvela::MAX_LECTURA, true), "{}");
    vuelve.join();
    EXPECT_EQ(zunvela::leer_si_existe(tmp / "boveda.enc", zunvela::MAX_LECTURA, true), std::nullopt);

    // The settings read under the lock before a change are those on disk, not the defaults written over them.
    escribir_bytes(tmp / "config.json", "{\"autolock_min\": 9}");
    que_falla = "/config.json";
    aperturas_que_fallan = 2;
    EXPECT_EQ(zunvela::autolock_min(zunvela::cargar_config(tmp / "config.json")), 9);
    aperturas_que_fallan = 0;
}

TEST(CrearCarpeta, CreaConPadresToleraLaExistenteYRechazaLoDemas) {
    CarpetaTemporal tmp;
    const fs::path honda = tmp / "a" / "b" / "datos";
    zunvela::crear_carpeta(honda);
    EXPECT_TRUE(fs::is_directory(honda));
    escribir_bytes(honda / "usuarios.json", "{}");
    zunvela::crear_carpeta(honda);
    EXPECT_EQ(leer_bytes(honda / "usuarios.json"), "{}");

    escribir_bytes(tmp / "archivo", "x");
    EXPECT_THROW(zunvela::crear_carpeta(tmp / "archivo"), ErrorArchivo);

    // New folders are shared as a new file in their parent would be; a private one is the owner's alone.
    using P = fs::perms;
    fs::permissions(tmp.ruta(), P::owner_all | P::group_all);
    zunvela::crear_carpeta(tmp / "grupo" / "datos");
    zunvela::crear_carpeta(tmp / "mia" / "datos", zunvela::Alcance::privado);
    EXPECT_EQ(fs::status(tmp / "grupo").permissions(), P::owner_all | P::group_all);
    EXPECT_EQ(fs::status(tmp / "grupo" / "datos").permissions(), P::owner_all | P::group_all);
    EXPECT_EQ(fs::status(tmp / "mia").permissions(), P::owner_all);
    EXPECT_EQ(fs::status(tmp / "mia" / "datos").permissions(), P::owner_all);
    fs::permissions(tmp.ruta(), P::owner_all | P::group_read | P::group_exec);
    zunvela::crear_carpeta(tmp / "sola");
    EXPECT_EQ(fs::status(tmp / "sola").permissions(), P::owner_all);
    EXPECT_THROW(zunvela::crear_carpeta(tmp / "archivo" / "datos"), ErrorArchivo);
    EXPECT_THROW(zunvela::crear_carpeta("/proc/zunvela/datos"), ErrorArchivo);
    EXPECT_EQ(leer_bytes(tmp / "archivo"), "x");
}

// In a folder of a common group with the set-group-ID bit, what the program makes stays the group's and hands
// the bit on, whatever the umask: the lock folder too, which another account of the group may have to take
// over.
TEST(CrearCarpeta, EnUnaCarpetaDeGrupoLoNuevoSigueSiendoDelGrupo) {
    CarpetaTemporal tmp;
    // Root can give the folder any group; anyone else, one of their own.
    const gid_t grupo = ::chown(tmp.ruta().c_str(), static_cast<uid_t>(-1), 65534) == 0 ? 65534 : ::getegid();
    ASSERT_EQ(::chown(tmp.ruta().c_str(), static_cast<uid_t>(-1), grupo), 0);
    ASSERT_EQ(::chmod(tmp.ruta().c_str(), 02770), 0);
    const mode_t mascara = ::umask(022);
    const fs::path datos = tmp / "datos";
    zunvela::crear_carpeta(datos / "actividad");
    zunvela::escribir_atomico(datos / "usuarios.json", "{}");
    struct stat cerrojo {};
    {
        const zunvela::CerrojoDatos c(datos, std::chrono::milliseconds(300));
        ASSERT_EQ(::stat((datos / ".zunvela.lock").c_str(), &cerrojo), 0);
    }
    ::umask(mascara);
    for (const fs::path& c : {datos, datos / "actividad"}) {
        struct stat st {};
        ASSERT_EQ(::stat(c.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 02770u) << c;
        EXPECT_EQ(st.st_gid, grupo) << c;
    }
    EXPECT_EQ(cerrojo.st_mode & 07777, 02770u);
    EXPECT_EQ(cerrojo.st_gid, grupo);
    struct stat st {};
    ASSERT_EQ(::stat((datos / "usuarios.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_gid, grupo);
}

// A data file this account may not read is said to be so, naming the file, and never called damaged.
TEST(LeerArchivo, SinPermisoSeDiceYNoSeLlamaDanado) {
    CarpetaTemporal tmp;
    const zunvela::Rutas rutas = zunvela::rutas_en(tmp.ruta(), tmp / "datos");
    zunvela::OpcionesAlmacen op;
    op.iteraciones = 10;
    {
        zunvela::Almacen alm(rutas, op);
        alm.crear_primer_admin("ana", "Clave-de-Ana-2024");
    }
    error_al_abrir = EACCES;
    aperturas_que_fallan = 1 << 30;
    que_falla = "/usuarios.json";
    const zunvela::Almacen sin_usuarios(rutas, op);
    que_falla = "/boveda.enc";
    zunvela::Almacen sin_boveda(rutas, op);
    const auto r = sin_boveda.login("ana", "Clave-de-Ana-2024");
    aperturas_que_fallan = 0;
    EXPECT_TRUE(sin_usuarios.usuarios_danados());
    EXPECT_FALSE(r.ok);
    for (const auto& [mensaje, archivo] :
         {std::pair{sin_usuarios.error_usuarios(), "usuarios.json"}, std::pair{r.mensaje, "boveda.enc"}}) {
        EXPECT_THAT(mensaje, HasSubstr(archivo));
        EXPECT_THAT(mensaje, HasSubstr("permiso"));
        EXPECT_THAT(mensaje, ::testing::Not(HasSubstr("dañad")));
    }
}

} // namespace

// One case: how many opens of the holder file fail, with which errno, and whether the lock must
// still be taken. The name becomes part of the test's name, so it may hold only letters, digits
// and underscores.
struct CasoTitular {
    const char* nombre;
    int fallos;
    int error;
    bool se_toma;
};

// Without it GoogleTest would print the raw bytes of the struct, pointer included, when a case
// fails.
void PrintTo(const CasoTitular& c, std::ostream* os) {
    *os << c.nombre;
}

class TitularDelCerrojo : public ::testing::TestWithParam<CasoTitular> {
protected:
    // Runs even after a failed assertion, so armed failures do not reach the next test.
    void TearDown() override { aperturas_que_fallan = 0; }
    CarpetaTemporal tmp;
};

// The folder was made but its holder file could not be written: a passing error is tried again, anything
// else is said at once; either way no half-made lock is left to block the others.
TEST_P(TitularDelCerrojo, UnFalloAlEscribirQuienLoTieneNoDejaElCerrojoAMedias) {
    const CasoTitular& c = GetParam();
    aperturas_que_fallan = c.fallos;
    error_al_abrir = c.error;
    que_falla = "/.zunvela.lock/titular";
    if (c.se_toma) {
        // The lock lives only inside the braces, so its destructor has released it before the
        // folder is checked. Five seconds leave room for the retries.
        EXPECT_NO_THROW({ zunvela::CerrojoDatos cerrojo(tmp.ruta(), std::chrono::seconds(5)); });
    } else {
        // The short limit bounds the case whose error never stops. No destructor runs for an
        // object whose constructor throws, so the constructor itself has to remove the folder it
        // made.
        EXPECT_THROW({ zunvela::CerrojoDatos cerrojo(tmp.ruta(), std::chrono::milliseconds(300)); },
                     ErrorArchivo);
    }
    EXPECT_FALSE(fs::exists(tmp / ".zunvela.lock"));
    aperturas_que_fallan = 0;
    // With failures disarmed, taking the lock within 300 ms proves that nothing was left holding
    // it.
    EXPECT_NO_THROW({ zunvela::CerrojoDatos cerrojo(tmp.ruta(), std::chrono::milliseconds(300)); });
}

INSTANTIATE_TEST_SUITE_P(Cerrojo, TitularDelCerrojo,
                         ::testing::Values(CasoTitular{"error_de_entrada_salida_pasajero", 3, EIO, true},
                                           CasoTitular{"error_de_entrada_salida_que_no_cesa", 1 << 30, EIO,
                                                       false},
                                           CasoTitular{"carpeta_que_falta_un_momento", 3, ENOENT, true},
                                           CasoTitular{"disco_lleno", 1, ENOSPC, false}),
                         [](const auto& info) { return std::string(info.param.nombre); });
