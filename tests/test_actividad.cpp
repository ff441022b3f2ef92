#include "store/actividad.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "registro_prueba.hpp"
#include "store/almacen.hpp"
#include "store/cerrojo.hpp"
#include "store/reloj.hpp"

namespace zunvela {
namespace {

using namespace pruebas;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::vector<std::string> detalles(const Actividad& a) {
    std::vector<std::string> r;
    for (const Evento& e : a.eventos)
        r.push_back(e.detalle);
    return r;
}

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
    // What left by the bound is no gap in the record.
    EXPECT_TRUE(alm->actividad().anomalias.empty());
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
    EXPECT_TRUE(alm->actividad().anomalias.empty());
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
    std::string segundo = primero.filename().string();
    segundo.replace(segundo.size() - 5, 1, "2");
    fs::create_directory(carpeta() / segundo);
    ASSERT_TRUE(alm->anotar(evento("1")));
    ASSERT_TRUE(alm->anotar(evento("2")));
    EXPECT_EQ(leer_bytes(primero), bytes + "QUJD\n");
    const Actividad a = alm->actividad();
    EXPECT_EQ(detalles(a), numeros(0, 3));
    EXPECT_EQ(a.ilegibles, 2u);
    EXPECT_TRUE(fs::is_directory(carpeta() / segundo));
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

// Each computer's store writes its own files, named after it, and reads everyone's.
TEST_F(ActividadPrueba, CadaEquipoAnotaEnSusArchivosYLeeLosDeTodos) {
    preparar().reset();
    fs::remove_all(carpeta());
    std::unique_ptr<Almacen> equipos[2];
    for (int i = 0; i < 2; ++i) {
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.reloj = reloj();
        op.equipo = i == 0 ? "Equipo A" : "EQUIPO-B";
        equipos[i] = std::make_unique<Almacen>(rutas, op);
        ASSERT_TRUE(equipos[i]->login("ana", PWD_ANA).ok);
    }
    for (int k = 0; k < 6; ++k) {
        avanzar(1s);
        ASSERT_TRUE(equipos[k % 2]->anotar(evento(std::to_string(k))));
    }
    std::vector<std::string> nombres;
    for (const fs::path& p : archivos())
        nombres.push_back(p.filename().string());
    std::sort(nombres.begin(), nombres.end());
    EXPECT_EQ(nombres, (std::vector<std::string>{"equipo-b-0000000001.log", "equipo_a-0000000001.log"}));
    for (const auto& alm : equipos) {
        const Actividad a = alm->actividad();
        std::vector<std::string> editados;
        for (const Evento& e : a.eventos)
            if (e.tipo == tipo_evento::ENTRADA_EDITADA)
                editados.push_back(e.detalle);
        EXPECT_EQ(editados, numeros(0, 6));
        EXPECT_TRUE(a.anomalias.empty());
    }
}

// The record of several computers, each in its own files, read as one: straight from the record's own
// functions, with a key of the test's, as each program would write it.
class RegistroDeEquipos : public ::testing::Test {
public:
    CarpetaTemporal tmp;
    const std::vector<unsigned char> clave = std::vector<unsigned char>(32, 0x5a);
    const Instante inicio = instante_local(2027, 1, 1, 9, 0, 0);
    LimitesActividad limites{.eventos = 10000, .por_archivo = 25};

    fs::path datos() const { return tmp.ruta(); }
    fs::path carpeta() const { return datos() / CARPETA_ACTIVIDAD; }
    Instante en(int k) const { return inicio + std::chrono::minutes(k); }
    std::string cuando(int k) const { return texto_local(en(k), FMT_BLOQUEO); }
    Evento suceso(int k) const {
        return {.cuando = cuando(k),
                .usuario = "ana",
                .tipo = std::string(tipo_evento::LOGIN),
                .detalle = std::to_string(k)};
    }
    // Events `desde` to `hasta`, one a minute, each written on its own as a program does.
    void anotar(const std::string& equipo, int desde, int hasta) const {
        for (int k = desde; k <= hasta; ++k)
            anotar_evento(datos(), clave, suceso(k), en(k), limites, equipo);
    }
    Actividad leer() const { return leer_actividad(datos(), clave, en(100000), limites); }
    // An older program's line: the event alone, sealed.
    std::string linea_antigua(int k) const {
        const Evento e = suceso(k);
        const std::string j = Json{{"cuando", e.cuando},   {"usuario", e.usuario}, {"tipo", e.tipo},
                                   {"entrada", e.entrada}, {"nombre", e.nombre},   {"detalle", e.detalle}}
                                  .dump();
        return cifrar(clave, std::span(reinterpret_cast<const unsigned char*>(j.data()), j.size())) + "\n";
    }
    std::vector<std::string> nombres() const {
        std::vector<std::string> r;
        for (const auto& e : fs::directory_iterator(carpeta()))
            r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    static std::vector<std::string> numeros(const std::vector<std::pair<int, int>>& tramos) {
        std::vector<std::string> r;
        for (const auto& [desde, hasta] : tramos)
            for (int k = desde; k <= hasta; ++k)
                r.push_back(std::to_string(k));
        return r;
    }
    // The lines of one computer's files, in order, and those files written back from them.
    std::vector<std::string> lineas_de(const std::string& equipo) const {
        std::vector<std::string> r;
        for (const std::string& n : nombres()) {
            if (!n.starts_with(equipo + "-"))
                continue;
            std::istringstream f(leer_bytes(carpeta() / n));
            for (std::string l; std::getline(f, l);)
                r.push_back(l);
        }
        return r;
    }
};

TEST_F(RegistroDeEquipos, CadaEquipoEscribeLoSuyoYSeLeeTodoJuntoPorHora) {
    // What older programs left, every computer appending to the same files.
    fs::create_directories(carpeta());
    const std::string antiguo = linea_antigua(0) + linea_antigua(1) + linea_antigua(2);
    escribir_bytes(carpeta() / "0000000001.log", antiguo);
    for (int k = 3; k < 40; k += 2) {
        anotar("equipo-a", k, k);
        anotar("equipo-b", k + 1, k + 1);
    }
    EXPECT_EQ(nombres(), (std::vector<std::string>{"0000000001.log", "equipo-a-0000000001.log",
                                                   "equipo-b-0000000001.log"}));
    EXPECT_EQ(leer_bytes(carpeta() / "0000000001.log"), antiguo);
    const Actividad a = leer();
    EXPECT_EQ(detalles(a), numeros({{0, 40}}));
    EXPECT_EQ(a.ilegibles, 0u);
    EXPECT_TRUE(a.anomalias.empty()) << ::testing::PrintToString(a.anomalias.size());
}

// Two computers appended to one older file before they agreed; the engine kept one and left the other as a
// conflict copy. Both are read, each event once; the next write takes the copy's lines in and moves it aside.
TEST_F(RegistroDeEquipos, LasCopiasEnConflictoSeLeenUnaVezYSeRecogen) {
    anotar("equipo-a", 4, 30);
    const std::string comun = linea_antigua(0) + linea_antigua(1);
    const std::string vivo = comun + linea_antigua(2);
    escribir_bytes(carpeta() / "0000000001.log", vivo);
    const std::string copia = comun + linea_antigua(3);
    const fs::path en_conflicto = carpeta() / "0000000001.sync-conflict-20270101-160149-BIGRMMH.log";
    escribir_bytes(en_conflicto, copia);
    // A copy of a computer's own file (the same name on two machines for a moment) repeats nothing either.
    fs::copy_file(carpeta() / "equipo-a-0000000001.log",
                  carpeta() / "equipo-a-0000000001 (conflicted copy 2027-01-01 160149).log");
    Actividad a = leer();
    EXPECT_EQ(detalles(a), numeros({{0, 30}}));
    EXPECT_TRUE(a.anomalias.empty());

    anotar("equipo-a", 31, 31);
    EXPECT_EQ(nombres(), (std::vector<std::string>{"0000000001.log", "equipo-a-0000000001.log",
                                                   "equipo-a-0000000002.log"}));
    std::vector<std::string> apartadas;
    for (const auto& e : fs::directory_iterator(datos() / std::string(CARPETA_CONFLICTOS)))
        apartadas.push_back(e.path().filename().string());
    ASSERT_EQ(apartadas.size(), 2u);
    for (const std::string& n : apartadas)
        EXPECT_TRUE(n.starts_with("unida-")) << n;
    a = leer();
    EXPECT_EQ(detalles(a), numeros({{0, 31}}));
    EXPECT_TRUE(a.anomalias.empty());
    // The older file itself is never written by a new program.
    EXPECT_EQ(leer_bytes(carpeta() / "0000000001.log"), vivo);

    // Another computer met the same copy before this one's move reached it, and took it in as well.
    escribir_bytes(en_conflicto, copia);
    anotar("equipo-b", 32, 32);
    a = leer();
    EXPECT_EQ(detalles(a), numeros({{0, 32}}));
    EXPECT_TRUE(a.anomalias.empty());
    EXPECT_FALSE(fs::exists(en_conflicto));
}

// What someone who can write the folder, but has no key, can do to one computer's series; and what the
// record's own expiry does, which is no tampering.
class Alterado;

struct Alteracion {
    const char* nombre;
    std::function<void(Alterado&)> hacer;
    std::vector<std::pair<int, int>> quedan;
    std::vector<Anomalia> dice;
};

void PrintTo(const Alteracion& c, std::ostream* os) {
    *os << c.nombre;
}

class Alterado : public RegistroDeEquipos, public ::testing::WithParamInterface<Alteracion> {
public:
    // Lines 1 to 120 of equipo-a, in files of 25 (1-25, 26-50, 51-75, 76-100, 101-120), put back without the
    // numbers in [quitar_desde, quitar_hasta] and with the ones in [repetir_desde, repetir_hasta] again at
    // the end.
    void reescribir(int quitar_desde, int quitar_hasta, int repetir_desde = 0, int repetir_hasta = -1) {
        const std::vector<std::string> ls = lineas_de("equipo-a");
        std::map<std::string, std::string> archivos;
        for (std::size_t i = 0; i < ls.size(); ++i) {
            const int k = static_cast<int>(i) + 1;
            const std::string n = "equipo-a-000000000" + std::to_string(i / 25 + 1) + ".log";
            archivos[n];
            if (k < quitar_desde || k > quitar_hasta)
                archivos[n] += ls[i] + "\n";
        }
        for (int k = repetir_desde; k <= repetir_hasta; ++k)
            archivos.rbegin()->second += ls[static_cast<std::size_t>(k - 1)] + "\n";
        for (const auto& [n, texto] : archivos)
            escribir_bytes(carpeta() / n, texto);
    }
};

TEST_P(Alterado, ElRegistroDiceCuantosFaltanOSeRepitenYDonde) {
    anotar("equipo-b", 0, 0);
    anotar("equipo-a", 1, 120);
    GetParam().hacer(*this);
    const Actividad a = leer();
    EXPECT_EQ(detalles(a), numeros(GetParam().quedan));
    EXPECT_EQ(a.anomalias, GetParam().dice);
}

const auto HORA = [](int k) {
    return texto_local(instante_local(2027, 1, 1, 9, 0, 0) + std::chrono::minutes(k), FMT_BLOQUEO);
};

INSTANTIATE_TEST_SUITE_P(
    Registro, Alterado,
    ::testing::Values(
        Alteracion{"intacto", [](Alterado&) {}, {{0, 120}}, {}},
        Alteracion{"cincuenta_borrados_y_veinte_repetidos",
                   [](Alterado& x) { x.reescribir(31, 80, 10, 29); },
                   {{0, 30}, {81, 120}},
                   {{"equipo-a", 50, 0, HORA(30), HORA(81)}, {"equipo-a", 0, 20, HORA(10), HORA(29)}}},
        Alteracion{"uno_repetido",
                   [](Alterado& x) { x.reescribir(1, 0, 7, 7); },
                   {{0, 120}},
                   {{"equipo-a", 0, 1, HORA(7), HORA(7)}}},
        Alteracion{"los_primeros_borrados",
                   [](Alterado& x) { x.reescribir(1, 10); },
                   {{0, 0}, {11, 120}},
                   {{"equipo-a", 10, 0, "", HORA(11)}}},
        Alteracion{"un_archivo_de_en_medio_quitado",
                   [](Alterado& x) { fs::remove(x.carpeta() / "equipo-a-0000000003.log"); },
                   {{0, 50}, {76, 120}},
                   {{"equipo-a", 25, 0, HORA(50), HORA(76)}}},
        // Lines of the older form carry no numbers: shown as before, whatever is missing among them.
        Alteracion{"antiguas_con_huecos",
                   [](Alterado& x) {
                       escribir_bytes(x.carpeta() / "0000000001.log",
                                      x.linea_antigua(-5) + x.linea_antigua(-4));
                       escribir_bytes(x.carpeta() / "0000000003.log", x.linea_antigua(-1));
                   },
                   {{-5, -4}, {-1, 120}},
                   {}}),
    [](const auto& info) { return std::string(info.param.nombre); });

// Old files leave by the record's own bound: the series says from where it still keeps lines, so that is no
// gap; a file taken out of what it keeps still is one.
TEST_F(RegistroDeEquipos, LoQueCaducaNoEsUnHuecoYLoQueSeQuitaDespuesSi) {
    limites.eventos = 50;
    anotar("equipo-a", 1, 120);
    EXPECT_EQ(nombres(), (std::vector<std::string>{"equipo-a-0000000003.log", "equipo-a-0000000004.log",
                                                   "equipo-a-0000000005.log"}));
    Actividad a = leer();
    EXPECT_EQ(detalles(a), numeros({{71, 120}}));
    EXPECT_TRUE(a.anomalias.empty());

    fs::remove(carpeta() / "equipo-a-0000000003.log");
    a = leer();
    EXPECT_EQ(a.anomalias, (std::vector<Anomalia>{{"equipo-a", 25, 0, "", cuando(76)}}));
}

} // namespace
} // namespace zunvela
