#include "store/actividad.hpp"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/almacen.hpp"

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

    // Another program on the folder reads the same record; a locked store records nothing.
    auto otro = abrir();
    ASSERT_TRUE(otro->login("ana", PWD_ANA).ok);
    EXPECT_EQ(otro->actividad().eventos, a.eventos);
    otro->bloquear();
    EXPECT_FALSE(otro->anotar(evento("x")));
    EXPECT_EQ(alm->actividad().eventos.size(), 2u);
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

} // namespace
} // namespace zunvela
