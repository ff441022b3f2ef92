// One allocation made to fail, moved over every allocation of each store operation: whatever the operation
// does then (throw or succeed), the store holds in memory what its files hold, and the vault still opens.
// The program's allocation functions are replaced here, which is why these tests have a program of their own.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include "almacen_prueba.hpp"
#include "store/almacen.hpp"
#include "store/asignador_json.hpp"
#include "store/papelera.hpp"
#include "store/preferencias.hpp"
#include "store/sanitizador.hpp"

namespace {

// Counted on the thread that arms it only: the store's own threads (the folder lock's heartbeat, the activity
// writer, the key derivations) allocate at their own pace.
struct Inyeccion {
    bool armada = false;
    long hechas = 0;
    long fallar_en = 0; // 1-based; 0 for none
    bool fallo = false;
    bool de_openssl = false; // the failed allocation was OpenSSL's
    // Run as the failure happens.
    void (*al_fallar)() = nullptr;
};
constinit thread_local Inyeccion inyeccion{};

bool toca_fallar() noexcept {
    Inyeccion& i = inyeccion;
    if (!i.armada || ++i.hechas != i.fallar_en)
        return false;
    i.fallo = true;
    if (i.al_fallar)
        i.al_fallar();
    return true;
}

void* reservar(std::size_t n) {
    if (toca_fallar())
        throw std::bad_alloc();
    if (void* p = std::malloc(n == 0 ? 1 : n))
        return p;
    throw std::bad_alloc();
}

void* reservar(std::size_t n, std::align_val_t al) {
    if (toca_fallar())
        throw std::bad_alloc();
    void* p = nullptr;
    const std::size_t a =
        static_cast<std::size_t>(al) < sizeof(void*) ? sizeof(void*) : static_cast<std::size_t>(al);
    if (posix_memalign(&p, a, n == 0 ? 1 : n) == 0)
        return p;
    throw std::bad_alloc();
}

template <typename... A> void* reservar_o_nulo(A... a) noexcept {
    try {
        return reservar(a...);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void bloque_de_losa() {
    if (toca_fallar())
        throw std::bad_alloc();
}

// Damages the vault file at the moment of the failure, without allocating.
char boveda_a_danar[4096];
void danar_boveda() {
    const int fd = ::open(boveda_a_danar, O_WRONLY | O_TRUNC);
    if (fd >= 0) {
        static constexpr char BASURA[] = "no es una bóveda";
        [[maybe_unused]] const auto n = ::write(fd, BASURA, sizeof BASURA - 1);
        ::close(fd);
    }
}

// OpenSSL's own allocations (digests, cipher contexts) fail the same way: it answers with an error.
bool falla_openssl() noexcept {
    if (!toca_fallar())
        return false;
    inyeccion.de_openssl = true;
    return true;
}
void* openssl_reservar(std::size_t n, const char*, int) {
    return falla_openssl() ? nullptr : std::malloc(n);
}
void* openssl_cambiar(void* p, std::size_t n, const char*, int) {
    return falla_openssl() ? nullptr : std::realloc(p, n);
}
void openssl_soltar(void* p, const char*, int) {
    std::free(p);
}

} // namespace

void* operator new(std::size_t n) {
    return reservar(n);
}
void* operator new[](std::size_t n) {
    return reservar(n);
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return reservar_o_nulo(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return reservar_o_nulo(n);
}
void* operator new(std::size_t n, std::align_val_t a) {
    return reservar(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
    return reservar(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return reservar_o_nulo(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return reservar_o_nulo(n, a);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    std::free(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace zunvela {
namespace {

using namespace pruebas;
// How a child reports that std::terminate ended it, or that it found the folder's lock left behind.
constexpr int TERMINADO = 3;
constexpr int ABANDONADO = 4;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string FUERTE = "Tq7#mPz!2wLx";
const std::string PWD_NUEVA = "Otra-clave-de-Ana-5";

// The sanitizers make each try several times slower: there every few allocations are tried, each operation
// still from its first allocation to its last.
#ifdef ZUNVELA_CON_ASAN
constexpr long PASO = 9;
#else
constexpr long PASO = 1;
#endif

// What a data folder holds, as read by a fresh store with no failure injected.
struct Lectura {
    bool entra = false;
    std::string resumen;
    Json boveda;
    Json usuarios;
};

struct Operacion {
    const char* clave; // the test's name
    const char* nombre;
    std::function<void(Almacen&)> hacer;
    // Who is logged in before it (nobody when empty), and who logs in to look at the result.
    std::string antes = "ana";
    std::string quien = "ana";
    std::string pwd = PWD_ANA;
    // The password that opens afterwards when the operation succeeded.
    std::string pwd_si_hecha = PWD_ANA;
    bool desde_cero = false;
    // A login that fails late may have written the cleared failure count already.
    bool todo_o_nada = true;
};

// Of the prepared vault: the ids the operations name, and one entry as an editor opened it.
std::vector<std::string> ids;
EntradaBoveda* abierta = nullptr;

void PrintTo(const Operacion& op, std::ostream* os) {
    *os << op.nombre;
}

class FallosDeMemoria : public ::testing::TestWithParam<Operacion> {
protected:
    // A vault of 12 entries, a trash with two items old enough to expire at the next change and two recent
    // ones, three users (one with a failed login on record) and saved settings.
    static void SetUpTestSuite() {
        plantilla_ = new EntornoAlmacen;
        EntornoAlmacen& p = *plantilla_;
        *p.instante = instante_local(2024, 3, 15, 12, 0, 0) - std::chrono::days(40);
        auto alm = p.preparar(true);
        std::vector<EntradaBoveda> nuevas;
        for (int i = 0; i < 12; ++i) {
            EntradaBoveda e = entrada("cuenta " + std::to_string(i), FUERTE + std::to_string(i),
                                      i % 3 == 0 ? Json::array({"beto"}) : Json::array({"*"}));
            e["notas"] = "línea uno\nlínea dos";
            e["de_otra_version"] = Json{{"lista", {1, 2, 3}}, {"texto", "sigue"}};
            nuevas.push_back(e);
        }
        alm->importar_entradas(nuevas);
        const auto id_de = [&](int i) {
            return texto_de(alm->boveda()["entradas"][i], "id");
        };
        ids = {id_de(2), id_de(6), id_de(8), id_de(9), id_de(10), id_de(11)};
        alm->editar_entrada(ids[0], EntradaBoveda{{"password", "Primera#Cambio1"}});
        alm->borrar_entrada(ids[2]);
        alm->borrar_entrada(ids[3]);
        p.avanzar(std::chrono::days(39));
        alm->borrar_entrada(ids[4]);
        alm->borrar_entrada(ids[5]);
        p.avanzar(std::chrono::days(1));
        cambiar_config(Preferencias{{"autolock_min", 7}}, p.rutas);
        abierta = nullptr;
        for (const EntradaBoveda& e : alm->boveda()["entradas"])
            if (texto_de(e, "id") == ids[0])
                abierta = new EntradaBoveda(e);
        alm->bloquear();
        ASSERT_FALSE(alm->login("beto", "mala").ok);
    }
    static void TearDownTestSuite() {
        delete abierta;
        delete plantilla_;
    }

    // A lock left behind (see below) costs a short wait only.
    static std::unique_ptr<Almacen> abrir(const EntornoAlmacen& e) {
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.reloj = e.reloj();
        op.espera_cerrojo = 50ms;
        return std::make_unique<Almacen>(e.rutas, op);
    }

    // A copy of the prepared folder (or an empty one) for the operation to run on.
    static std::unique_ptr<EntornoAlmacen> carpeta_para(const Operacion& op) {
        auto e = std::make_unique<EntornoAlmacen>();
        *e->instante = plantilla_->ahora();
        if (!op.desde_cero)
            fs::copy(plantilla_->rutas.DATOS, e->rutas.DATOS, fs::copy_options::recursive);
        return e;
    }

    struct Intento {
        long asignaciones = 0;
        bool cerrojo_abandonado = false;
    };
    // The operation with its `fallar_en`-th allocation failing (none for 0); checks what it left.
    // `danar`: the vault file is damaged as the allocation fails, so that a change that cannot undo itself
    // cannot read the file again either.
    static Intento ejecutar(const Operacion& op, const EntornoAlmacen& e, long fallar_en,
                            const Lectura* esperado, bool danar = false) {
        auto alm = abrir(e);
        if (!op.antes.empty()) {
            EXPECT_TRUE(alm->login(op.antes, PWD_ANA).ok);
        }
        const auto antes = archivos(e);
        std::optional<Json> en_memoria;
        if (danar) {
            const std::string ruta = e.rutas.F_BOVEDA.string();
            EXPECT_LT(ruta.size(), sizeof boveda_a_danar);
            ruta.copy(boveda_a_danar, sizeof boveda_a_danar - 1);
            boveda_a_danar[std::min(ruta.size(), sizeof boveda_a_danar - 1)] = '\0';
            en_memoria = alm->boveda();
        }

        bool hecha = true;
        inyeccion = {.armada = true, .fallar_en = fallar_en, .al_fallar = danar ? danar_boveda : nullptr};
        try {
            op.hacer(*alm);
        } catch (...) {
            hecha = false;
        }
        const Inyeccion fin = inyeccion;
        inyeccion = {};
        Intento r{.asignaciones = fin.hechas};
        // The folder's lock, when it fails after taking the folder, leaves it taken in the name of this live
        // program. That is the lock's own fault, with tests of its own; here it is only counted and removed.
        if (const fs::path cerrojo = e.rutas.DATOS / NOMBRE_CERROJO; fs::exists(cerrojo)) {
            r.cerrojo_abandonado = true;
            fs::remove_all(cerrojo);
        }
        if (danar) {
            // Locked, or as it was: never a half-made change that the next save would write.
            if (!hecha && alm->desbloqueado()) {
                EXPECT_EQ(alm->boveda(), *en_memoria);
            }
            return r;
        }

        if (fallar_en == 0) {
            EXPECT_TRUE(hecha);
        }
        // All or nothing: a change that threw wrote nothing.
        if (!hecha && op.todo_o_nada) {
            EXPECT_EQ(archivos(e), antes);
        }
        const std::string pwd = hecha ? op.pwd_si_hecha : op.pwd;
        const Lectura disco = leer(e, op.quien, pwd);
        EXPECT_TRUE(disco.entra || (op.desde_cero && !hecha && !fs::exists(e.rutas.F_USUARIOS)));
        if (hecha && esperado) {
            EXPECT_EQ(disco.resumen, esperado->resumen);
        }
        if (alm->desbloqueado()) {
            EXPECT_EQ(alm->boveda(), disco.boveda);
            EXPECT_EQ(alm->usuarios(), disco.usuarios);
            // The next ordinary save writes what memory holds: it must still open.
            alm->guardar_boveda();
            const Lectura otra = leer(e, op.quien, pwd);
            EXPECT_TRUE(otra.entra);
            EXPECT_EQ(otra.resumen, disco.resumen);
        }
        return r;
    }

    // Each try runs in a child process. A failure inside a destructor that allocates (the JSON library's
    // frees every container through a list it allocates) ends the program by the rules of C++: what counts
    // then is that the files it leaves are the old ones or the finished change, and that they open.
    void barrer(const Operacion& op, bool danar = false) {
        SCOPED_TRACE(op.nombre);
        const auto referencia = carpeta_para(op);
        const long n = ejecutar(op, *referencia, 0, nullptr).asignaciones;
        ASSERT_GT(n, 0);
        const Lectura esperado = leer(*referencia, op.quien, op.pwd_si_hecha);
        ASSERT_TRUE(esperado.entra);
        long probadas = 0, terminadas = 0, abandonados = 0;
        for (long k = 1; k <= n && !HasFailure(); k += danar ? 3 * PASO : k < 50 ? 1 : PASO) {
            SCOPED_TRACE(k);
            ++probadas;
            const auto e = carpeta_para(op);
            const auto antes = archivos(*e);
            std::fflush(nullptr);
            const pid_t hijo = fork();
            ASSERT_GE(hijo, 0);
            if (hijo == 0) {
                std::set_terminate([] { _exit(TERMINADO); });
                const rlimit sin_volcado{0, 0};
                setrlimit(RLIMIT_CORE, &sin_volcado);
                int codigo = 1;
                try {
                    codigo = ejecutar(op, *e, k, &esperado, danar).cerrojo_abandonado ? ABANDONADO : 0;
                } catch (const std::exception& ex) {
                    ADD_FAILURE() << ex.what();
                }
                std::fflush(nullptr);
                _exit(HasFailure() ? 1 : codigo);
            }
            int estado = 0;
            ASSERT_EQ(waitpid(hijo, &estado, 0), hijo);
            ASSERT_TRUE(WIFEXITED(estado)) << "señal " << WTERMSIG(estado);
            if (WEXITSTATUS(estado) == ABANDONADO)
                ++abandonados;
            if (WEXITSTATUS(estado) != TERMINADO) {
                EXPECT_TRUE(WEXITSTATUS(estado) == 0 || WEXITSTATUS(estado) == ABANDONADO);
                continue;
            }
            ++terminadas;
            if (danar)
                continue;
            const bool sin_tocar = archivos(*e) == antes;
            const Lectura disco = leer(*e, op.quien, sin_tocar ? op.pwd : op.pwd_si_hecha);
            // Setup cut short before the users file leaves a vault that the next setup keeps aside.
            EXPECT_TRUE(disco.entra || (op.desde_cero && !fs::exists(e->rutas.F_USUARIOS)));
            if (op.todo_o_nada && !sin_tocar && disco.entra) {
                EXPECT_EQ(disco.resumen, esperado.resumen);
            }
        }
        std::printf(
            "%s: %ld asignaciones, %ld fallos probados; %ld terminaron el programa, %ld dejaron puesto "
            "el cerrojo\n",
            op.nombre, n, probadas, terminadas, abandonados);
    }

    static std::vector<std::optional<std::string>> archivos(const EntornoAlmacen& e) {
        std::vector<std::optional<std::string>> r;
        for (const fs::path& f : {e.rutas.F_USUARIOS, e.rutas.F_BOVEDA, e.rutas.F_CONFIG})
            r.push_back(fs::exists(f) ? std::optional(leer_bytes(f)) : std::nullopt);
        return r;
    }

    static Lectura leer(const EntornoAlmacen& e, const std::string& quien, const std::string& pwd) {
        Lectura l;
        auto alm = abrir(e);
        l.usuarios = alm->usuarios();
        for (const auto& [nombre, r] : alm->usuarios().items())
            l.resumen += nombre + ":" + texto_de(r, "rol") + " ";
        l.resumen += "| " + cargar_config(e.rutas.F_CONFIG).dump() + " |";
        l.entra = alm->login(quien, pwd).ok;
        if (!l.entra)
            return l;
        l.boveda = alm->boveda();
        for (const EntradaBoveda& en : alm->boveda()["entradas"])
            l.resumen.append(" ").append(texto_de(en, "nombre")).append("=").append(texto_de(en, "password"));
        l.resumen += " | papelera:";
        for (const Json& item : papelera_de(alm->boveda()))
            l.resumen.append(" ").append(texto_de(item["entrada"], "nombre"));
        return l;
    }

    static EntornoAlmacen* plantilla_;
};

EntornoAlmacen* FallosDeMemoria::plantilla_ = nullptr;

TEST_P(FallosDeMemoria, DejaLaMemoriaComoLosArchivos) {
    barrer(GetParam());
}

const Operacion DE_LA_BOVEDA[] = {
    {.clave = "NuevaEntrada",
     .nombre = "nueva entrada",
     .hacer =
         [](Almacen& a) {
             a.nueva_entrada(entrada("nueva", FUERTE));
         }},
    {.clave = "Editar",
     .nombre = "editar",
     .hacer =
         [](Almacen& a) {
             a.editar_entrada(ids[0], EntradaBoveda{{"password", "Segundo#Cambio2"}, {"notas", "otra"}});
         }},
    {.clave = "EditarDesdeLoAbierto",
     .nombre = "editar desde lo abierto",
     .hacer =
         [](Almacen& a) {
             EXPECT_TRUE(a.editar_entrada_desde(ids[0], EntradaBoveda{{"nombre", "renombrada"}}, *abierta)
                             .en_conflicto.empty());
         }},
    {.clave = "APapelera",
     .nombre = "a la papelera",
     .hacer =
         [](Almacen& a) {
             a.borrar_entrada(ids[1]);
         }},
    {.clave = "Restaurar",
     .nombre = "restaurar",
     .hacer =
         [](Almacen& a) {
             EXPECT_TRUE(a.restaurar_entrada(ids[4]));
         }},
    {.clave = "EliminarParaSiempre",
     .nombre = "eliminar para siempre",
     .hacer =
         [](Almacen& a) {
             a.eliminar_definitivamente(ids[5]);
         }},
    {.clave = "VaciarPapelera",
     .nombre = "vaciar la papelera",
     .hacer =
         [](Almacen& a) {
             a.vaciar_papelera();
         }},
    {.clave = "Importar",
     .nombre = "importar",
     .hacer =
         [](Almacen& a) {
             std::vector<EntradaBoveda> nuevas;
             for (const char* n : {"uno", "dos", "tres", "cuatro", "cinco"})
                 nuevas.push_back(entrada(n, FUERTE));
             a.importar_entradas(nuevas);
         }},
    // Nothing but the trash's expired items changes.
    {.clave = "Guardar",
     .nombre = "guardar",
     .hacer =
         [](Almacen& a) {
             a.guardar_boveda();
         }},
};

const Operacion OTRAS[] = {
    {.clave = "PrimerAdministrador",
     .nombre = "crear el primer administrador",
     .hacer = [](Almacen& a) { a.crear_primer_admin("ana", PWD_ANA); },
     .antes = "",
     .desde_cero = true},
    {.clave = "EntrarConUnFalloAnotado",
     .nombre = "entrar con un fallo anotado",
     .hacer =
         [](Almacen& a) {
             const ResultadoLogin r = a.login("beto", PWD_BETO);
             if (r.ok)
                 return;
             // Told so, the user might restore an old backup over a sound vault. (A fingerprint that OpenSSL
             // could not make for want of memory still reads as a file that cannot be read.)
             if (!inyeccion.de_openssl) {
                 EXPECT_EQ(r.mensaje.find("dañad"), std::string::npos) << r.mensaje;
             }
             throw std::runtime_error(r.mensaje);
         },
     .antes = "",
     .quien = "beto",
     .pwd = PWD_BETO,
     .pwd_si_hecha = PWD_BETO,
     .todo_o_nada = false},
    {.clave = "CrearUsuario",
     .nombre = "crear usuario",
     .hacer =
         [](Almacen& a) {
             a.crear_usuario("dani", FUERTE, ROL_USUARIO);
         }},
    {.clave = "EliminarUsuario",
     .nombre = "eliminar usuario",
     .hacer =
         [](Almacen& a) {
             a.eliminar_usuario("caro");
         }},
    {.clave = "CambiarLaContrasenaPropia",
     .nombre = "cambiar la contraseña propia",
     .hacer = [](Almacen& a) { a.cambiar_password("ana", PWD_NUEVA); },
     .pwd_si_hecha = PWD_NUEVA},
    {.clave = "Ajustes",
     .nombre = "ajustes",
     .hacer =
         [](Almacen& a) {
             cambiar_config(Preferencias{{"portapapeles_seg", 30}}, a.rutas());
         }},
    {.clave = "Bloquear",
     .nombre = "bloquear",
     .hacer =
         [](Almacen& a) {
             a.bloquear();
         }},
};

std::string nombre_de(const ::testing::TestParamInfo<Operacion>& i) {
    return i.param.clave;
}

INSTANTIATE_TEST_SUITE_P(Boveda, FallosDeMemoria, ::testing::ValuesIn(DE_LA_BOVEDA), nombre_de);
INSTANTIATE_TEST_SUITE_P(Almacen, FallosDeMemoria, ::testing::ValuesIn(OTRAS), nombre_de);

// The same with the vault file damaged as the allocation fails: a change that cannot take itself back and
// cannot read the file again locks the store, rather than keep a document nobody can vouch for.
class ConLaBovedaDanada : public FallosDeMemoria {};

TEST_P(ConLaBovedaDanada, BloqueaAntesQueGuardarLoQueNoSabe) {
    barrer(GetParam(), true);
}

INSTANTIATE_TEST_SUITE_P(Boveda, ConLaBovedaDanada, ::testing::ValuesIn(DE_LA_BOVEDA), nombre_de);

} // namespace
} // namespace zunvela

int main(int argc, char** argv) {
    // Before OpenSSL allocates anything.
    if (CRYPTO_set_mem_functions(openssl_reservar, openssl_cambiar, openssl_soltar) != 1)
        return 2;
    ::testing::InitGoogleTest(&argc, argv);
    // Thousands of synced writes: a folder in memory, where there is one, spares the disk.
    if (std::getenv("TMPDIR") == nullptr && std::filesystem::is_directory("/dev/shm"))
        setenv("TMPDIR", "/dev/shm", 0);
    zunvela::piezas::al_tomar(bloque_de_losa);
    return RUN_ALL_TESTS();
}
