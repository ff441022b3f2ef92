// Two programs on one data folder, played by two stores in this process: each change is made on the files as
// they are on disk, under the folder's lock, so neither writes over what the other saved.

#include "store/almacen.hpp"

#include <QFile>
#include <QLockFile>

#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/cerrojo.hpp"
#include "store/copia.hpp"
#include "store/preferencias.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string FUERTE = "Tq7#mPz!2wLx";
const std::string OCUPADA =
    "Otro ZunVELA está usando la carpeta de datos y no responde. Inténtalo de nuevo en unos segundos.";
const std::string AJENA =
    "La bóveda ha cambiado en otro equipo (¿se restauró una copia de seguridad?). Vuelve a entrar.";

class DosProgramas : public AlmacenPrueba {
protected:
    // Runs once, the next time store B reads its clock: after B has read the files and derived its keys,
    // before it locks the folder to write. What another program does in that moment.
    std::shared_ptr<std::function<void()>> entretanto = std::make_shared<std::function<void()>>();

    OpcionesAlmacen opciones(std::chrono::milliseconds espera = ESPERA_CERROJO) const {
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.espera_cerrojo = espera;
        op.reloj = [t = instante, f = entretanto] {
            if (*f) {
                auto tarea = std::move(*f);
                *f = nullptr;
                tarea();
            }
            return *t;
        };
        return op;
    }
    std::unique_ptr<Almacen> otro(const std::string& usuario = "ana", const std::string& pwd = PWD_ANA,
                                  std::chrono::milliseconds espera = ESPERA_CERROJO) const {
        auto alm = std::make_unique<Almacen>(rutas, opciones(espera));
        EXPECT_TRUE(alm->login(usuario, pwd).ok);
        return alm;
    }
    const EntradaBoveda* buscar(const Almacen& alm, const std::string& id) const {
        for (const EntradaBoveda& e : alm.boveda()["entradas"])
            if (texto_de(e, "id") == id)
                return &e;
        return nullptr;
    }
    Json en_disco() const { return boveda_en_disco(clave_de("ana", PWD_ANA)); }
    std::vector<std::string> nombres_en_disco() const {
        std::vector<std::string> r;
        const Json b = en_disco();
        for (const Json& e : b["entradas"])
            r.push_back(texto_de(e, "nombre"));
        return r;
    }
    fs::path cerrojo() const { return rutas.DATOS / NOMBRE_CERROJO; }
    QString cerrojo_qt() const { return QFile::decodeName(QByteArray::fromStdString(cerrojo().string())); }
};

// A ZIP archive of the given members, as any tool could make one.
void escribir_zip(const fs::path& ruta, const std::vector<std::pair<std::string, std::string>>& miembros) {
    int error = 0;
    zip_t* z = zip_open(ruta.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(z, nullptr);
    for (const auto& [nombre, datos] : miembros) {
        zip_source_t* fuente = zip_source_buffer(z, datos.data(), datos.size(), 0);
        ASSERT_GE(zip_file_add(z, nombre.c_str(), fuente, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

TEST_F(DosProgramas, EntradaEditadaAquiYOtraAnadidaAlliSobreviven) {
    auto a = preparar();
    const std::string banco = a->nueva_entrada(entrada("banco", FUERTE));
    auto b = otro();

    EntradaBoveda notas{{"notas", "cuenta nómina"}};
    ASSERT_TRUE(a->editar_entrada(banco, notas));
    const std::string correo = b->nueva_entrada(entrada("correo", FUERTE));

    EXPECT_EQ(nombres_en_disco(), (std::vector<std::string>{"banco", "correo"}));
    EXPECT_EQ(texto_de(en_disco()["entradas"][0], "notas"), "cuenta nómina");
    // B saved on top of what it found on disk, and holds that now.
    EXPECT_EQ(b->boveda(), en_disco());
    // A sees B's entry once it looks at the file again; a file nobody changed is not read again.
    EXPECT_TRUE(a->refrescar_boveda());
    EXPECT_EQ(a->boveda(), en_disco());
    EXPECT_FALSE(a->refrescar_boveda());
    ASSERT_NE(buscar(*a, correo), nullptr);

    // A rewrite with the same contents (a new seal, other bytes) is no change to show.
    b->borrar_entrada("0000000000000000");
    EXPECT_FALSE(a->refrescar_boveda());
}

TEST_F(DosProgramas, UsuariosCreadosDesdeDosProgramasExistenAmbos) {
    auto a = preparar();
    auto b = otro();
    a->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO);
    b->crear_usuario("eva", "Clave-de-Eva-22", ROL_ADMIN);
    // B's name is checked while A creates the same one, after B's keys were derived.
    *entretanto = [&] {
        a->crear_usuario("fede", "Clave-de-Fede-A", ROL_USUARIO);
    };
    try {
        b->crear_usuario("fede", "Clave-de-Fede-B", ROL_ADMIN);
        FAIL() << "duplicado aceptado";
    } catch (const ErrorAlmacen& e) {
        EXPECT_STREQ(e.what(), "Ya existe ese usuario");
    }

    const Json usuarios = usuarios_en_disco().at("usuarios");
    std::vector<std::string> nombres;
    for (const auto& [nombre, r] : usuarios.items())
        nombres.push_back(nombre);
    EXPECT_EQ(nombres, (std::vector<std::string>{"ana", "dani", "eva", "fede"}));
    EXPECT_EQ(usuarios.at("fede").at("rol"), "usuario");
    for (const auto& [nombre, pwd] :
         {std::pair{"dani", "Clave-de-Dani-1"}, std::pair{"eva", "Clave-de-Eva-22"},
          std::pair{"fede", "Clave-de-Fede-A"}}) {
        auto c = abrir();
        EXPECT_TRUE(c->login(nombre, pwd).ok) << nombre;
    }
}

TEST_F(DosProgramas, EdicionDeUnaEntradaBorradaAlliNoLaResucita) {
    auto a = preparar();
    const std::string banco = a->nueva_entrada(entrada("banco", FUERTE));
    a->nueva_entrada(entrada("correo", FUERTE));
    auto b = otro();
    b->borrar_entrada(banco);

    EXPECT_FALSE(a->editar_entrada(banco, entrada("banco", "Otra#Clave9xZ")));
    EXPECT_EQ(nombres_en_disco(), (std::vector<std::string>{"correo"}));
    EXPECT_EQ(buscar(*a, banco), nullptr);
    EXPECT_EQ(a->boveda(), en_disco());
}

TEST_F(DosProgramas, EditarDesdeLoAbiertoSenalaLoQueOtroCambioYNoEscribeNada) {
    auto a = preparar();
    const std::string banco = a->nueva_entrada(entrada("banco", FUERTE));
    auto b = otro();
    const EntradaBoveda abierta = *buscar(*a, banco); // A opens the editor
    ASSERT_TRUE(b->editar_entrada(banco, EntradaBoveda{{"notas", "de b"}, {"usuario", "de-b"}}));
    const Json tras_b = en_disco();

    // The notes B saved meanwhile: reported, and the password A changed too is not written either.
    const EntradaBoveda mias{{"notas", "de a"}, {"password", "Nueva#Clave7q"}};
    Almacen::Edicion r = a->editar_entrada_desde(banco, mias, abierta);
    EXPECT_TRUE(r.hallada);
    EXPECT_EQ(r.en_conflicto, (std::vector<std::string>{"notas"}));
    EXPECT_EQ(en_disco(), tras_b);
    EXPECT_EQ(a->boveda(), tras_b); // A holds what it found on disk

    // Members nobody else touched merge silently; so does a member both set to the same value.
    r = a->editar_entrada_desde(banco, EntradaBoveda{{"url", "https://banco.example"}, {"notas", "de b"}},
                                abierta);
    EXPECT_TRUE(r.en_conflicto.empty());
    EXPECT_EQ(en_disco()["entradas"][0].at("url"), "https://banco.example");

    // A member missing when the editor opened counts as changed once another program added it.
    EntradaBoveda sin_url = abierta;
    sin_url.erase("url");
    r = a->editar_entrada_desde(banco, EntradaBoveda{{"url", "https://otra.example"}}, sin_url);
    EXPECT_EQ(r.en_conflicto, (std::vector<std::string>{"url"}));

    // The two answers that save, as the editor carries them out: without the members in conflict, or all.
    for (const bool guarda_mias : {false, true}) {
        SCOPED_TRACE(guarda_mias ? "lo mío" : "lo suyo");
        a->refrescar_boveda();
        const EntradaBoveda antes = *buscar(*a, banco);
        const std::string suyas = guarda_mias ? "de b, 2" : "de b, 1";
        ASSERT_TRUE(b->editar_entrada(banco, EntradaBoveda{{"notas", suyas}}));
        EntradaBoveda mias_ahora = mias;
        r = a->editar_entrada_desde(banco, mias_ahora, antes);
        ASSERT_EQ(r.en_conflicto, (std::vector<std::string>{"notas"}));
        if (!guarda_mias)
            mias_ahora.erase("notas");
        ASSERT_TRUE(a->editar_entrada(banco, mias_ahora));
        const Json e = en_disco()["entradas"][0];
        EXPECT_EQ(e.at("notas"), guarda_mias ? "de a" : suyas);
        EXPECT_EQ(e.at("password"), "Nueva#Clave7q");
        EXPECT_EQ(e.at("usuario"), "de-b");
    }
    // An entry another program deleted is not found, as with a plain edit.
    b->borrar_entrada(banco);
    EXPECT_FALSE(a->editar_entrada_desde(banco, mias, abierta).hallada);
}

TEST_F(DosProgramas, EdicionesALaVezSeAplicanMiembroAMiembro) {
    auto a = preparar();
    const std::string banco = a->nueva_entrada(entrada("banco", FUERTE));
    auto b = otro();
    avanzar(24h * 3);

    ASSERT_TRUE(a->editar_entrada(banco, EntradaBoveda{{"password", "Nueva#Clave7q"}, {"usuario", "de-a"}}));
    ASSERT_TRUE(b->editar_entrada(banco, EntradaBoveda{{"notas", "de b"}, {"usuario", "de-b"}}));

    const Json e = en_disco()["entradas"][0];
    EXPECT_EQ(e.at("password"), "Nueva#Clave7q");
    EXPECT_EQ(e.at("notas"), "de b");
    // The same member changed by both: the later save wins.
    EXPECT_EQ(e.at("usuario"), "de-b");
    EXPECT_EQ(e.at("modificado"), texto_local(ahora(), FMT_HOY));
    EXPECT_EQ(e.at("nombre"), "banco");
}

TEST_F(DosProgramas, LosFallosContadosEnOtroProgramaCuentanParaElBloqueo) {
    preparar(true)->bloquear();
    auto a = abrir();
    auto b = std::make_unique<Almacen>(rutas, opciones());
    for (int i = 1; i <= 2; ++i)
        EXPECT_EQ(par(b->login("beto", "mala")),
                  (Par{false, "Usuario o contraseña incorrectos (" + std::to_string(i) + "/5)"}));
    // A read the file before B's failures; its count starts from the file all the same.
    EXPECT_EQ(par(a->login("beto", "mala")), (Par{false, "Usuario o contraseña incorrectos (3/5)"}));
    // A failure A makes while B is between reading the record and saving it.
    *entretanto = [&] {
        a->login("beto", "mala");
    };
    EXPECT_EQ(par(b->login("beto", "mala")), (Par{false, "5 intentos fallidos: cuenta bloqueada 5 minutos"}));
    EXPECT_EQ(registro_en_disco("beto").at("intentos"), 5);
    avanzar(1s);
    EXPECT_EQ(par(a->login("beto", PWD_BETO)), (Par{false, "Cuenta bloqueada. Inténtalo en 5 min"}));

    avanzar(5min);
    ASSERT_TRUE(a->login("beto", PWD_BETO).ok);
    a->bloquear();
    // The right password, tested while another program locks the account out: refused.
    for (int i = 0; i < 4; ++i)
        a->login("caro", "mala");
    *entretanto = [&] {
        a->login("caro", "mala");
    };
    EXPECT_EQ(par(b->login("caro", PWD_CARO)), (Par{false, "Cuenta bloqueada. Inténtalo en 6 min"}));
    EXPECT_FALSE(b->desbloqueado());
    EXPECT_EQ(registro_en_disco("caro").at("intentos"), 5);
}

TEST_F(DosProgramas, BovedaRestauradaEnOtroProgramaNoSeSobrescribe) {
    struct Caso {
        const char* nombre;
        std::function<void(Almacen&, const std::string& id)> operacion;
        bool bloquea;
    };
    const Caso casos[] = {
        {"nueva", [](Almacen& a, const std::string&) { a.nueva_entrada(entrada("otra", FUERTE)); }, true},
        {"editar",
         [](Almacen& a, const std::string& id) {
             a.editar_entrada(id, {{"notas", "x"}});
         },
         true},
        {"borrar", [](Almacen& a, const std::string& id) { a.borrar_entrada(id); }, true},
        {"refrescar", [](Almacen& a, const std::string&) { a.refrescar_boveda(); }, true},
        // These wrap the old key for a user of a vault that no longer has it.
        {"crear usuario",
         [](Almacen& a, const std::string&) { a.crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO); },
         false},
        {"cambiar contraseña",
         [](Almacen& a, const std::string&) { a.cambiar_password("ana", "Clave-nueva-de-Ana"); }, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        EntornoAlmacen e;
        auto a = e.preparar();
        const std::string id = a->nueva_entrada(entrada("banco", FUERTE));
        // What a restore in another program leaves: the files of another vault, with another key.
        EntornoAlmacen copia;
        copia.preparar();
        for (const fs::path& f : {e.rutas.F_USUARIOS, e.rutas.F_BOVEDA})
            fs::copy_file(copia.rutas.DATOS / f.filename(), f, fs::copy_options::overwrite_existing);
        const std::string usuarios = leer_bytes(e.rutas.F_USUARIOS);
        const std::string boveda = leer_bytes(e.rutas.F_BOVEDA);

        try {
            c.operacion(*a, id);
            ADD_FAILURE() << "sin error";
        } catch (const ErrorBovedaAjena& error) {
            EXPECT_EQ(error.what(), AJENA);
        }
        EXPECT_EQ(a->desbloqueado(), !c.bloquea);
        EXPECT_EQ(leer_bytes(e.rutas.F_USUARIOS), usuarios);
        EXPECT_EQ(leer_bytes(e.rutas.F_BOVEDA), boveda);
    }
}

TEST_F(DosProgramas, UnaBovedaQueDesapareceOSeEstropeaCierraLaSesion) {
    auto a = preparar();
    a->nueva_entrada(entrada("banco", FUERTE));
    const Secreto clave = clave_de("ana", PWD_ANA);
    escribir_bytes(rutas.F_BOVEDA, cifrar(clave, bytes_de("{\"entradas\": 7}")));
    try {
        a->refrescar_boveda();
        FAIL() << "sin error";
    } catch (const ErrorBovedaAjena& e) {
        EXPECT_STREQ(e.what(), "La bóveda está dañada. Restaura una copia de seguridad");
    }
    EXPECT_FALSE(a->desbloqueado());

    EXPECT_FALSE(a->login("ana", PWD_ANA).ok);
    fs::remove(rutas.F_BOVEDA);
    ASSERT_TRUE(a->login("ana", PWD_ANA).ok);
    a->nueva_entrada(entrada("banco", FUERTE));
    fs::remove(rutas.F_BOVEDA);
    EXPECT_THROW(a->borrar_entrada("0000000000000000"), ErrorBovedaAjena);
    EXPECT_FALSE(fs::exists(rutas.F_BOVEDA));
}

TEST_F(DosProgramas, UsuariosEstropeadosPorOtroProgramaNoSeSobrescriben) {
    auto a = preparar(true);
    const std::string roto = R"({"version": "1.0", "usuarios": [)";
    escribir_bytes(rutas.F_USUARIOS, roto);
    const auto danado = [](const std::function<void()>& f) {
        try {
            f();
        } catch (const ErrorAlmacen& e) {
            return std::string(e.what()).find("está dañado") != std::string::npos;
        }
        return false;
    };
    EXPECT_TRUE(danado([&] { a->eliminar_usuario("beto"); }));
    EXPECT_TRUE(danado([&] { a->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO); }));
    EXPECT_TRUE(danado([&] { a->cambiar_password("beto", "Clave-de-Beto-2"); }));
    a->bloquear();
    EXPECT_NE(a->login("beto", "mala").mensaje.find("está dañado"), std::string::npos);
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), roto);
    EXPECT_TRUE(a->usuarios().contains("beto"));
}

TEST_F(DosProgramas, PrimerAdministradorCreadoALaVezEnDosProgramas) {
    auto a = abrir();
    auto b = abrir();
    a->crear_primer_admin("ana", PWD_ANA);
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    try {
        b->crear_primer_admin("zoe", "Clave-de-Zoe-2024");
        FAIL() << "segundo administrador aceptado";
    } catch (const ErrorAlmacen& e) {
        EXPECT_STREQ(e.what(),
                     "Otro ZunVELA acaba de crear el administrador de esta carpeta de datos. Entra con "
                     "ese usuario.");
    }
    // A's vault was neither replaced nor moved aside, and B now knows the user to log in as.
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
    std::vector<std::string> nombres;
    for (const auto& e : fs::directory_iterator(rutas.DATOS))
        nombres.push_back(e.path().filename().string());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres,
              (std::vector<std::string>{std::string(CARPETA_ACTIVIDAD), rutas.F_BOVEDA.filename().string(),
                                        rutas.F_USUARIOS.filename().string()}));
    EXPECT_FALSE(b->desbloqueado());
    EXPECT_TRUE(b->hay_usuarios());
    EXPECT_TRUE(b->login("ana", PWD_ANA).ok);
}

TEST_F(DosProgramas, PreferenciasGuardadasEnDosProgramasSeSuman) {
    preparar();
    cambiar_config(Preferencias{{"autolock_min", 9}}, rutas);
    const Preferencias cfg = cambiar_config(Preferencias{{"portapapeles_seg", 60}}, rutas);
    EXPECT_EQ(autolock_min(cfg), 9);
    EXPECT_EQ(cargar_config(rutas.F_CONFIG), cfg);
    EXPECT_EQ(portapapeles_seg(cfg), 60);

    // A whole set of preferences read earlier keeps what only the file has.
    Preferencias vieja = cargar_config(rutas.F_CONFIG);
    vieja.erase("portapapeles_seg");
    cambiar_config(Preferencias{{"tema", "oscuro"}}, rutas);
    guardar_config(vieja, rutas);
    const Preferencias ahora = cargar_config(rutas.F_CONFIG);
    EXPECT_EQ(ahora.value("tema", ""), "oscuro");
    EXPECT_EQ(portapapeles_seg(ahora), 60);
}

TEST_F(DosProgramas, CerrojoRetenidoPorOtroDaUnMensajeYNoCambiaNada) {
    auto a = preparar(true);
    a->bloquear();
    auto b = otro("ana", PWD_ANA, 200ms);
    const std::string usuarios = leer_bytes(rutas.F_USUARIOS);
    const std::string boveda = leer_bytes(rutas.F_BOVEDA);
    {
        QLockFile otro_programa(cerrojo_qt());
        ASSERT_TRUE(otro_programa.tryLock(0));
        const auto ocupada = [](const std::function<void()>& f) {
            try {
                f();
            } catch (const ErrorAlmacen& e) {
                return std::string(e.what());
            }
            return std::string("sin error");
        };
        EXPECT_EQ(ocupada([&] { b->nueva_entrada(entrada("banco", FUERTE)); }), OCUPADA);
        EXPECT_EQ(ocupada([&] { b->eliminar_usuario("caro"); }), OCUPADA);
        EXPECT_EQ(par(b->login("beto", "mala")), (Par{false, OCUPADA}));
        EXPECT_TRUE(b->entradas_visibles().empty());
    }
    EXPECT_EQ(leer_bytes(rutas.F_USUARIOS), usuarios);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), boveda);
    b->nueva_entrada(entrada("banco", FUERTE));
    EXPECT_EQ(nombres_en_disco(), (std::vector<std::string>{"banco"}));
    EXPECT_FALSE(fs::exists(cerrojo()));
}

// What waits for the folder is told between tries and once when the wait is over, whichever way it ends;
// a free folder is taken without a word.
TEST_F(DosProgramas, LaEsperaDelCerrojoAvisaEntreIntentosYUnaVezAlTerminar) {
    fs::create_directories(rutas.DATOS);
    std::vector<bool> avisos;
    const AlEsperar apuntar = [&](bool sigue) {
        avisos.push_back(sigue);
    };
    { const CerrojoDatos libre(rutas.DATOS, 1s, apuntar); }
    EXPECT_TRUE(avisos.empty());

    auto otro_programa = std::make_unique<QLockFile>(cerrojo_qt());
    ASSERT_TRUE(otro_programa->tryLock(0));
    EXPECT_THROW(CerrojoDatos(rutas.DATOS, 100ms, apuntar), ErrorAlmacen);
    ASSERT_GE(avisos.size(), 2u);
    EXPECT_EQ(std::count(avisos.begin(), avisos.end(), false), 1);
    EXPECT_FALSE(avisos.back());

    // Let go from the third try on: the wait ends with the lock taken.
    avisos.clear();
    const AlEsperar soltar_al_tercero = [&](bool sigue) {
        avisos.push_back(sigue);
        if (avisos.size() == 3)
            otro_programa.reset();
    };
    { const CerrojoDatos tomado(rutas.DATOS, 5s, soltar_al_tercero); }
    EXPECT_EQ(avisos, (std::vector<bool>{true, true, true, false}));
    EXPECT_FALSE(fs::exists(cerrojo()));
}

TEST_F(DosProgramas, CerrojoAbandonadoSeRecupera) {
    auto a = preparar();
    auto b = otro("ana", PWD_ANA, 200ms);
    const std::string ruta = cerrojo().string();

    // Left by a program that died holding it, on this machine.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        QLockFile muerto(QFile::decodeName(QByteArray::fromStdString(ruta)));
        std::_Exit(muerto.tryLock(0) ? 0 : 1);
    }
    int estado = 0;
    ASSERT_EQ(::waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFEXITED(estado) && WEXITSTATUS(estado) == 0);
    ASSERT_TRUE(fs::exists(ruta));
    b->nueva_entrada(entrada("banco", FUERTE));
    EXPECT_FALSE(fs::exists(ruta));

    // Left on a shared folder by another machine, whose processes cannot be asked: only its age tells.
    escribir_bytes(ruta, "4242\nzunvela\notro-equipo\n");
    EXPECT_THROW(b->nueva_entrada(entrada("correo", FUERTE)), ErrorAlmacen);
    fs::last_write_time(ruta, fs::file_time_type::clock::now() - CERROJO_CADUCADO - 5s);
    b->nueva_entrada(entrada("correo", FUERTE));
    EXPECT_EQ(nombres_en_disco(), (std::vector<std::string>{"banco", "correo"}));

    // Created but never written: its program died between the two steps. Only one seen empty for a while is
    // given up; its modification time may be a cached one of an earlier lock, on a network share.
    escribir_bytes(ruta, "");
    fs::last_write_time(ruta, fs::file_time_type::clock::now() - 3s);
    EXPECT_THROW(b->nueva_entrada(entrada("nube", FUERTE)), ErrorAlmacen);
    auto paciente = otro("ana", PWD_ANA, 3s);
    paciente->nueva_entrada(entrada("nube", FUERTE));
    EXPECT_EQ(nombres_en_disco(), (std::vector<std::string>{"banco", "correo", "nube"}));
}

TEST_F(DosProgramas, RestosDeUnaEscrituraInterrumpidaNoEstorban) {
    auto a = preparar();
    a->nueva_entrada(entrada("banco", FUERTE));
    a.reset();
    // A program killed between writing its temporary files and renaming them.
    escribir_bytes(rutas.F_BOVEDA.string() + ".tmp", "medio escrito");
    escribir_bytes(rutas.F_USUARIOS.string() + ".tmp", "{\"version\": \"1.0\", \"usua");

    auto b = otro();
    EXPECT_EQ(nombres(b->entradas_visibles()), (std::vector<std::string>{"banco"}));
    b->nueva_entrada(entrada("correo", FUERTE));
    b->crear_usuario("dani", "Clave-de-Dani-1", ROL_USUARIO);
    EXPECT_EQ(nombres_en_disco(), (std::vector<std::string>{"banco", "correo"}));
    EXPECT_TRUE(usuarios_en_disco().at("usuarios").contains("dani"));
    EXPECT_FALSE(fs::exists(rutas.F_BOVEDA.string() + ".tmp"));
    EXPECT_FALSE(fs::exists(rutas.F_USUARIOS.string() + ".tmp"));
}

} // namespace
} // namespace zunvela

namespace zunvela {
namespace {

TEST_F(DosProgramas, LaCopiaDeSeguridadRespetaElCerrojoYNoLoLleva) {
    auto a = preparar();
    a->nueva_entrada(entrada("banco", FUERTE));
    EntornoAlmacen otra;
    otra.preparar();
    const fs::path zip = carpeta / "copia.zip";
    ASSERT_NO_FATAL_FAILURE(
        escribir_zip(zip, {{"usuarios.json", leer_bytes(otra.rutas.F_USUARIOS)},
                           {"boveda.enc", leer_bytes(otra.rutas.F_BOVEDA)},
                           {std::string(NOMBRE_CERROJO), "4242\nzunvela\notro-equipo\n"}}));

    QLockFile otro_programa(cerrojo_qt());
    ASSERT_TRUE(otro_programa.tryLock(0));
    // A backup only reads: it does not wait, and the lock is no data file.
    EXPECT_EQ(crear_copia(rutas, carpeta / "hoy.zip"),
              (std::vector<std::string>{"usuarios.json", "boveda.enc"}));

    // A restore waits for the program holding the folder.
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    bool esperaba = false;
    std::thread suelta([&] {
        std::this_thread::sleep_for(300ms);
        esperaba = leer_bytes(rutas.F_BOVEDA) == antes;
        otro_programa.unlock();
    });
    restaurar_copia(rutas, zip, {"ana", PWD_ANA, ITER_PRUEBA});
    suelta.join();
    EXPECT_TRUE(esperaba);
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), leer_bytes(otra.rutas.F_BOVEDA));
    // The archive's lock file was not written: nothing is left holding the folder.
    EXPECT_FALSE(fs::exists(cerrojo()));
    EXPECT_THROW(a->nueva_entrada(entrada("correo", FUERTE)), ErrorBovedaAjena);
}

} // namespace
} // namespace zunvela
