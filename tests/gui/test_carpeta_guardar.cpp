// Where save dialogs start: the user's own documents, never a program or data folder that may be shared.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "carpeta_temporal.hpp"
#include "ui/carpeta_guardar.hpp"

namespace zunvela::pruebas {
namespace {

namespace fs = std::filesystem;

TEST(CarpetaGuardar, LaPrimeraQueNoEsDelPrograma) {
    const CarpetaTemporal t;
    for (const char* c : {"casa/Documents", "programa/datos", "compartida/casa/Documents"})
        fs::create_directories(t / c);
    fs::create_directory_symlink(t / "casa" / "Documents", t / "enlace");
    const fs::path docs = t / "casa" / "Documents", casa = t / "casa", programa = t / "programa";
    struct Caso {
        const char* nombre;
        std::vector<fs::path> candidatas, evitar;
        fs::path esperada;
    };
    const std::vector<Caso> casos = {
        {"documentos", {docs, casa}, {programa, programa / "datos"}, docs},
        {"sin documentos", {t / "casa" / "Documentos", casa}, {programa}, casa},
        {"documentos dentro del programa",
         {t / "compartida" / "casa" / "Documents", casa},
         {t / "compartida"},
         casa},
        {"la misma carpeta que los datos", {programa / "datos", casa}, {programa / "datos"}, casa},
        {"por un enlace", {t / "enlace", casa}, {docs}, casa},
        {"con la barra final", {docs, casa}, {(docs / "").string()}, casa},
        {"ninguna vale", {docs, casa}, {t.ruta()}, fs::path("/")},
    };
    for (const Caso& c : casos)
        EXPECT_EQ(carpeta_para_guardar(c.candidatas, c.evitar), fs::weakly_canonical(c.esperada)) << c.nombre;
}

} // namespace
} // namespace zunvela::pruebas
