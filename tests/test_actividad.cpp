#include "store/actividad.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "registro_prueba.hpp"
#include "store/almacen.hpp"
#include "store/cerrojo.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ActividadPrueba : public AlmacenPrueba {
protected:
    // Small files and a small bound, so that a test sees files start and leave.
    std::unique_ptr<Almacen> abrir_con(LimitesActividad limites) const {
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.reloj = reloj();
        op.actividad = limites;
        return std::make_unique<Almacen>(rutas, op);
    }
    fs::path carpeta() const { return rutas.DATOS / CARPETA_ACTIVIDAD; }
    std::vector<fs::path> archivos() const {
        std::vector<fs::path> r;
        for (const auto& e : fs::directory_iterator(carpeta()))
            r.push_back(e.path());
        return r;
    }
    static std::vector<std::string> detalles(const Actividad& a) {
        std::vector<std::string> r;
        for (const Evento& e : a.eventos)
            r.push_back(e.detalle);
        return r;
    }
    static std::vector<std::string> numeros(int desde, int hasta) {
        std::vector<std::string> r;
        for (int i = desde; i < hasta; ++i)
            r.push_back(std::to_string(i));
        return r;
    }
    static Evento evento(std::string detalle) {
        return {.tipo = std::string(tipo_evento::ENTRADA_EDITADA),
                .entrada = "00112233aabbccdd",
                .nombre = "Banco Ejemplar",
                .detalle = std::move(detalle)};
    }
};

TEST_F(ActividadPrueba, GuardaCadaEventoSelladoYEnOrden) {
    auto alm = preparar(true);
    // Without the users' creation, recorded too.
    fs::remove_all(carpeta());
    ASSERT_TRUE(alm->anotar(evento("password, notas")));
    avanzar(90s);
    ASSERT_TRUE(alm->anotar({.usuario = "beto", .tipo = std::string(tipo_evento::LOGIN_FALLIDO)}));

    const Actividad a = alm->actividad();
    ASSERT_EQ(a.eventos.size(), 2u);
    EXPECT_EQ(a.ilegibles, 0u);
    EXPECT_EQ(a.eventos[0], (Evento{"2024-03-15 12:00:00", "ana", "entrada_editada", "00112233aabbccdd",
                                    "Banco Ejemplar", "password, notas"}));
    EXPECT_EQ(a.eventos[1].cuando, "2024-03-15 12:01:30");
    EXPECT_EQ(a.eventos[1].usuario, "beto");

    // Sealed: neither the entry nor the people are readable in the file, and another key opens nothing.
    ASSERT_EQ(archivos().size(), 1u);
    const std::string bytes = leer_bytes(archivos()[0]);
    for (const char* claro : {"Banco", "ana", "beto", "password", "entrada_editada"})
        EXPECT_EQ(bytes.find(claro), std::string::npos) << claro;
    const Actividad ajena = leer_actividad(rutas.DATOS, secreto_aleatorio(LARGO_CLAVE), ahora());
    EXPECT_TRUE(ajena.eventos.empty());
    EXPECT_EQ(ajena.ilegibles, 2u);

    // Another program on the folder reads the same record, its own login after it; a locked store records
    // nothing.
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    auto vistos = otro->actividad().eventos;
    ASSERT_EQ(vistos.size(), 3u);
    EXPECT_EQ(vistos.back().tipo, tipo_evento::LOGIN);
    vistos.pop_back();
    EXPECT_EQ(vistos, a.eventos);
    otro->bloquear();
    EXPECT_FALSE(otro->anotar(evento("x")));
    EXPECT_EQ(alm->actividad().eventos.size(), 3u);
}

TEST_F(ActividadPrueba, AnotarNoReescribeLaBoveda) {
    auto alm = preparar();
    alm->nueva_entrada(entrada("Correo", "Correo#Clave-1"));
    const std::string antes = leer_bytes(rutas.F_BOVEDA);
    const auto fecha = fs::last_write_time(rutas.F_BOVEDA);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(alm->anotar(evento(std::to_string(i))));
    EXPECT_EQ(leer_bytes(rutas.F_BOVEDA), antes);
    EXPECT_EQ(fs::last_write_time(rutas.F_BOVEDA), fecha);
}

TEST_F(ActividadPrueba, GuardaLosUltimosEventosEnArchivosPequenos) {
    auto alm = preparar();
    alm.reset();
    alm = abrir_con({.eventos = 40, .por_archivo = 10});
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(alm->anotar(evento(std::to_string(i))));
    EXPECT_EQ(detalles(alm->actividad()), numeros(60, 100));
    // Whole files leave once the newer ones hold the bound: never more on disk than the bound and one file.
    EXPECT_LE(archivos().size(), 5u);
    EXPECT_GE(archivos().size(), 4u);
}

TEST_F(ActividadPrueba, OlvidaLoQueTieneMasDeUnAnio) {
    auto alm = preparar();
    // Without the setup's own event.
    fs::remove_all(carpeta());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(alm->anotar(evento(std::to_string(i))));
    // A month later the next event starts a new file, so that a whole file can age out.
    avanzar(std::chrono::days(40));
    ASSERT_TRUE(alm->anotar(evento("3")));
    EXPECT_EQ(archivos().size(), 2u);
    EXPECT_EQ(detalles(alm->actividad()), numeros(0, 4));

    avanzar(std::chrono::days(340));
    EXPECT_EQ(detalles(alm->actividad()), numeros(3, 4));
    avanzar(std::chrono::days(40));
    ASSERT_TRUE(alm->anotar(evento("4")));
    EXPECT_EQ(detalles(alm->actividad()), numeros(4, 5));
    EXPECT_EQ(archivos().size(), 1u);
}

TEST_F(ActividadPrueba, UnRegistroQueNoSePuedeEscribirNoImpideNada) {
    auto alm = preparar(true);
    alm->bloquear();
    // The record's folder cannot be made: a file stands where it should be.
    fs::remove_all(carpeta());
    escribir_bytes(carpeta(), "no es una carpeta");
    ASSERT_TRUE(alm->login("beto", PWD_BETO).ok);
    EXPECT_FALSE(alm->anotar(evento("perdido")));
    const std::string id = alm->nueva_entrada(entrada("Correo", "Correo#Clave-1"));
    EXPECT_FALSE(alm->anotar(evento("perdido")));
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    ASSERT_EQ(otro->entradas_visibles().size(), 1u);
    EXPECT_EQ(texto_de(*otro->entradas_visibles()[0], "id"), id);
    EXPECT_TRUE(otro->actividad().eventos.empty());
    EXPECT_EQ(leer_bytes(carpeta()), "no es una carpeta");
}

TEST_F(ActividadPrueba, UnArchivoIlegibleSeDejaComoEstaYSeEmpiezaOtro) {
    auto alm = preparar();
    // Without the setup's own event.
    fs::remove_all(carpeta());
    ASSERT_TRUE(alm->anotar(evento("0")));
    ASSERT_EQ(archivos().size(), 1u);
    const fs::path primero = archivos()[0];
    // One line that opens no more, and a newest "file" that cannot be read at all.
    const std::string bytes = leer_bytes(primero);
    escribir_bytes(primero, bytes + "QUJD\n");
    fs::create_directory(carpeta() / "0000000002.log");
    ASSERT_TRUE(alm->anotar(evento("1")));
    ASSERT_TRUE(alm->anotar(evento("2")));
    EXPECT_EQ(leer_bytes(primero), bytes + "QUJD\n");
    const Actividad a = alm->actividad();
    EXPECT_EQ(detalles(a), numeros(0, 3));
    EXPECT_EQ(a.ilegibles, 2u);
    EXPECT_TRUE(fs::is_directory(carpeta() / "0000000002.log"));
}

// A lock that has to wait for the queue (the writer waiting for another program's lock) keeps the caller's
// window alive meanwhile, as any wait for the folder does, and says when it is over.
TEST_F(ActividadPrueba, BloquearMientrasOtroTieneLaCarpetaDejaVivirALaVentana) {
    std::vector<bool> avisos;
    OpcionesAlmacen op;
    op.iteraciones = ITER_PRUEBA;
    op.reloj = reloj();
    op.al_esperar = [&avisos](bool sigue) {
        avisos.push_back(sigue);
    };
    preparar(true).reset();
    Almacen alm(rutas, op);
    ASSERT_TRUE(alm.login("beto", PWD_BETO).ok);
    std::atomic<bool> tomado{false};
    std::thread otro([&] {
        const CerrojoDatos cerrojo(rutas.DATOS);
        tomado = true;
        std::this_thread::sleep_for(600ms);
    });
    while (!tomado)
        std::this_thread::yield();
    ASSERT_TRUE(alm.anotar_pronto(evento("en cola")));
    alm.bloquear();
    otro.join();
    ASSERT_GE(avisos.size(), 2u);
    EXPECT_EQ(std::count(avisos.begin(), avisos.end(), false), 1);
    EXPECT_FALSE(avisos.back());
    auto admin = abrir();
    ASSERT_TRUE(admin->login("ana", PWD_ANA).ok);
    const auto vistos = detalles(admin->actividad());
    ASSERT_GE(vistos.size(), 2u);
    EXPECT_EQ(vistos[vistos.size() - 2], "en cola");
}

// Every action of the store once, in order: each leaves exactly its one event, and no event holds a password.
TEST_F(ActividadPrueba, CadaAccionDejaUnEventoYNingunoUnaContrasena) {
    const std::vector<std::string> secretos = {
        PWD_ANA,         PWD_BETO,       PWD_CARO, "Banco#Clave-1", "Banco#Clave-2", "Banco#Clave-3",
        "Dani-Clave-77", "Dani-Otra-88", "mala-1", "Uno#Clave-4",   "Dos#Clave-5"};
    auto alm = preparar(true);
    alm->bloquear();
    ASSERT_FALSE(alm->login("beto", "mala-1").ok);
    for (int i = 0; i < 4; ++i)
        ASSERT_FALSE(alm->login("caro", "mala-1").ok);
    // A name that is no user is not recorded: it might be a password typed in the wrong field.
    ASSERT_FALSE(alm->login("Banco#Clave-1", "mala-1").ok);
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    const std::string id = alm->nueva_entrada(entrada("Banco", "Banco#Clave-1"));
    const EntradaBoveda abierta = *alm->entradas_visibles()[0];
    alm->editar_entrada(id, EntradaBoveda{{"password", "Banco#Clave-2"},
                                          {"notas", "nómina"},
                                          {"url", "https://banco.ejemplo.es"}});
    // Nothing changed, and a change refused for a conflict: neither is recorded.
    alm->editar_entrada(id, EntradaBoveda{{"notas", "nómina"}});
    ASSERT_FALSE(alm->editar_entrada_desde(id, EntradaBoveda{{"password", "Banco#Clave-3"}}, abierta)
                     .en_conflicto.empty());
    ASSERT_TRUE(alm->anotar_pronto(
        {.tipo = std::string(tipo_evento::PASSWORD_COPIADA), .entrada = id, .nombre = "Banco"}));
    alm->borrar_entrada(id);
    alm->restaurar_entrada(id);
    alm->borrar_entrada(id);
    alm->eliminar_definitivamente(id);
    alm->importar_entradas({entrada("Uno", "Uno#Clave-4"), entrada("Dos", "Dos#Clave-5")});
    std::vector<std::string> importadas;
    for (const EntradaBoveda* e : alm->entradas_visibles())
        importadas.push_back(texto_de(*e, "id"));
    for (const std::string& i : importadas)
        alm->borrar_entrada(i);
    alm->vaciar_papelera();
    alm->crear_usuario("dani", "Dani-Clave-77", ROL_USUARIO);
    alm->cambiar_password("dani", "Dani-Otra-88");
    alm->eliminar_usuario("dani");

    const std::vector<std::string> esperados = {
        "ana usuario_creado ana admin",
        "ana usuario_creado beto usuario",
        "ana usuario_creado caro usuario",
        "beto login_fallido  ",
        "caro login_fallido  ",
        "caro login_fallido  ",
        "caro login_fallido  ",
        "caro login_fallido  ",
        "ana login  ",
        "ana entrada_creada Banco ",
        "ana entrada_editada Banco password, notas, url",
        "ana password_copiada Banco ",
        "ana entrada_a_papelera Banco ",
        "ana entrada_restaurada Banco ",
        "ana entrada_a_papelera Banco ",
        "ana entrada_eliminada Banco ",
        "ana importacion  2 entradas",
        "ana entrada_a_papelera Uno ",
        "ana entrada_a_papelera Dos ",
        "ana entrada_eliminada Uno ",
        "ana entrada_eliminada Dos ",
        "ana usuario_creado dani usuario",
        "ana password_usuario dani ",
        "ana usuario_eliminado dani ",
    };
    EXPECT_EQ(lineas_de_actividad(*alm), esperados);
    sin_secretos_en_registro(*alm, secretos);

    // The fifth failure in a row locks the account out, and says so once.
    alm->bloquear();
    ASSERT_FALSE(alm->login("caro", "mala-1").ok);
    ASSERT_TRUE(alm->login("ana", PWD_ANA).ok);
    auto ultimos = lineas_de_actividad(*alm);
    ultimos.erase(ultimos.begin(), ultimos.end() - 3);
    EXPECT_EQ(ultimos,
              (std::vector<std::string>{"caro login_fallido  ", "caro bloqueo_cuenta  ", "ana login  "}));
    sin_secretos_en_registro(*alm, secretos);
}

// A change and its event share one hold of the folder: a program taking it again at once for the event
// crowded out others waiting on a share, until one gave up.
TEST_F(ActividadPrueba, UnCambioYSuEventoTomanLaCarpetaUnaSolaVez) {
    auto alm = preparar(true);
    std::string id, otra;
    const std::vector<std::pair<const char*, std::function<void()>>> cambios = {
        {"nueva",
         [&] {
             id = alm->nueva_entrada(entrada("Banco", "Banco#Clave-1"));
         }},
        {"editar",
         [&] {
             alm->editar_entrada(id, EntradaBoveda{{"notas", "nómina"}});
         }},
        {"borrar",
         [&] {
             alm->borrar_entrada(id);
         }},
        {"restaurar",
         [&] {
             alm->restaurar_entrada(id);
         }},
        {"importar",
         [&] {
             alm->importar_entradas({entrada("Uno", "Uno#Clave-4")});
         }},
        {"eliminar",
         [&] {
             otra = texto_de(*alm->entradas_visibles().back(), "id");
             alm->borrar_entrada(otra);
             alm->eliminar_definitivamente(otra);
         }},
        {"vaciar",
         [&] {
             alm->borrar_entrada(id);
             alm->vaciar_papelera();
         }},
        {"crear_usuario",
         [&] {
             alm->crear_usuario("dani", "Dani-Clave-77", ROL_USUARIO);
         }},
        {"cambiar_password",
         [&] {
             alm->cambiar_password("dani", "Dani-Otra-88");
         }},
        {"eliminar_usuario",
         [&] {
             alm->eliminar_usuario("dani");
         }},
    };
    const std::map<std::string, std::uint64_t> veces = {{"eliminar", 2}, {"vaciar", 2}};
    for (const auto& [nombre, cambio] : cambios) {
        const std::size_t eventos = lineas_de_actividad(*alm).size();
        const std::uint64_t antes = CerrojoDatos::veces_tomado();
        cambio();
        const auto esperadas = veces.contains(nombre) ? veces.at(nombre) : 1;
        EXPECT_EQ(CerrojoDatos::veces_tomado() - antes, esperadas) << nombre;
        EXPECT_EQ(lineas_de_actividad(*alm).size(), eventos + esperadas) << nombre;
    }
}

// A copy's event is written by the store's writer: the call does not wait for the folder, every event is on
// disk once the store locks, and the order holds with the events written at once.
TEST_F(ActividadPrueba, LoQueSeAnotaProntoEstaEnDiscoAlBloquear) {
    auto alm = preparar(true);
    fs::remove_all(carpeta());
    {
        // Another program holds the folder: queueing does not wait for it.
        const CerrojoDatos ajeno(rutas.DATOS);
        for (int i = 0; i < 5; ++i)
            ASSERT_TRUE(alm->anotar_pronto(evento(std::to_string(i))));
    }
    ASSERT_TRUE(alm->anotar(evento("5")));
    for (int i = 6; i < 40; ++i)
        ASSERT_TRUE(alm->anotar_pronto(evento(std::to_string(i))));
    alm->bloquear();
    EXPECT_FALSE(alm->anotar_pronto(evento("cerrada")));

    // Read by another program, after the lock: nothing waits in memory any more.
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    auto vistos = detalles(otro->actividad());
    ASSERT_FALSE(vistos.empty());
    EXPECT_EQ(vistos.back(), "");
    vistos.pop_back();
    EXPECT_EQ(vistos, numeros(0, 40));
}

} // namespace
} // namespace zunvela
