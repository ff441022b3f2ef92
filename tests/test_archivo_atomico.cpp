#include "store/archivo_atomico.hpp"

#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "carpeta_temporal.hpp"

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using zunvela::ErrorArchivo;
using zunvela::pruebas::CarpetaTemporal;

namespace {

void escribir(const fs::path& p, const std::string& datos) {
    std::ofstream f(p, std::ios::binary);
    f << datos;
}

std::string leer(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

std::set<std::string> nombres_en(const fs::path& carpeta) {
    std::set<std::string> n;
    for (const auto& e : fs::directory_iterator(carpeta))
        n.insert(e.path().filename().string());
    return n;
}

std::string binario() {
    std::string s;
    for (int i = 0; i < 256; ++i)
        s.push_back(static_cast<char>(i));
    return s;
}

class EscrituraAtomica : public ::testing::Test {
protected:
    CarpetaTemporal tmp;
    fs::path destino = tmp / "usuarios.json";
};

TEST_F(EscrituraAtomica, EscribeLosBytesExactosSinDejarTemporal) {
    const std::string casos[] = {
        "", "{\n \"a\": 1\n}", binario(), std::string(3 * 1024 * 1024 + 7, 'x'), // several write() calls
    };
    for (const auto& contenido : casos) {
        zunvela::escribir_atomico(destino, contenido);
        EXPECT_EQ(leer(destino), contenido) << "size " << contenido.size();
        EXPECT_EQ(zunvela::leer_archivo(destino), contenido);
        EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
    }
}

TEST_F(EscrituraAtomica, ReemplazaUnArchivoMasLargoSinRestos) {
    escribir(destino, std::string(10000, 'v'));
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(leer(destino), "nuevo");
}

TEST_F(EscrituraAtomica, ConservaLosPermisosDelArchivoQueReemplaza) {
    escribir(destino, "viejo");
    fs::permissions(destino, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(fs::status(destino).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(EscrituraAtomica, UnArchivoNuevoSigueLaMascaraDelProceso) {
    const mode_t previa = ::umask(027);
    zunvela::escribir_atomico(destino, "nuevo");
    ::umask(previa);
    EXPECT_EQ(fs::status(destino).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(EscrituraAtomica, UnTemporalQueQuedoDeAntesSeReutiliza) {
    escribir(tmp / "usuarios.json.tmp", std::string(500, 'r'));
    zunvela::escribir_atomico(destino, "nuevo");
    EXPECT_EQ(leer(destino), "nuevo");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
}

TEST_F(EscrituraAtomica, UnEnlaceEnLugarDelTemporalNoDesviaLaEscritura) {
    escribir(tmp / "ajeno", "ajeno");
    fs::create_symlink(tmp / "ajeno", tmp / "usuarios.json.tmp");
    EXPECT_THROW(zunvela::escribir_atomico(destino, "nuevo"), ErrorArchivo);
    EXPECT_EQ(leer(tmp / "ajeno"), "ajeno");
    EXPECT_FALSE(fs::exists(destino));
}

TEST_F(EscrituraAtomica, SiNoPuedeReemplazarDejaLoAnteriorYNoDejaTemporal) {
    // rename() cannot put a file over a folder, so the write fails at its last step.
    fs::create_directories(destino);
    escribir(destino / "dentro", "intacto");
    try {
        zunvela::escribir_atomico(destino, "nuevo");
        FAIL() << "expected ErrorArchivo";
    } catch (const ErrorArchivo& e) {
        EXPECT_THAT(e.what(), HasSubstr("No se pudo guardar «usuarios.json»"));
    }
    EXPECT_TRUE(fs::is_directory(destino));
    EXPECT_EQ(leer(destino / "dentro"), "intacto");
    EXPECT_EQ(nombres_en(tmp.ruta()), (std::set<std::string>{"usuarios.json"}));
}

TEST_F(EscrituraAtomica, SiNoPuedeCrearElTemporalElArchivoViejoQuedaIntacto) {
    escribir(destino, "viejo");
    fs::create_directories(tmp / "usuarios.json.tmp");
    EXPECT_THROW(zunvela::escribir_atomico(destino, "nuevo"), ErrorArchivo);
    EXPECT_EQ(leer(destino), "viejo");
    EXPECT_TRUE(fs::is_directory(tmp / "usuarios.json.tmp"));
}

TEST_F(EscrituraAtomica, UnaCarpetaQueNoExisteOIntocableEsUnError) {
    for (const fs::path& p : {tmp / "falta" / "config.json", fs::path("/proc/config.json")}) {
        try {
            zunvela::escribir_atomico(p, "x");
            ADD_FAILURE() << p;
        } catch (const ErrorArchivo& e) {
            EXPECT_THAT(e.what(), HasSubstr("«config.json»"));
        }
    }
    EXPECT_FALSE(fs::exists(tmp / "falta"));
}

TEST(LeerArchivo, RespetaElMaximoYFallaSiNoPuedeLeer) {
    CarpetaTemporal tmp;
    escribir(tmp / "boveda.enc", std::string(100, 'b'));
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

TEST(CrearCarpeta, CreaConPadresToleraLaExistenteYRechazaLoDemas) {
    CarpetaTemporal tmp;
    const fs::path honda = tmp / "a" / "b" / "datos";
    zunvela::crear_carpeta(honda);
    EXPECT_TRUE(fs::is_directory(honda));
    escribir(honda / "usuarios.json", "{}");
    zunvela::crear_carpeta(honda);
    EXPECT_EQ(leer(honda / "usuarios.json"), "{}");

    escribir(tmp / "archivo", "x");
    EXPECT_THROW(zunvela::crear_carpeta(tmp / "archivo"), ErrorArchivo);
    EXPECT_THROW(zunvela::crear_carpeta(tmp / "archivo" / "datos"), ErrorArchivo);
    EXPECT_THROW(zunvela::crear_carpeta("/proc/zunvela/datos"), ErrorArchivo);
    EXPECT_EQ(leer(tmp / "archivo"), "x");
}

} // namespace
