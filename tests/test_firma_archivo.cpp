#include "store/firma_archivo.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "carpeta_temporal.hpp"

namespace fs = std::filesystem;
using zunvela::firma_archivo;
using zunvela::FirmaArchivo;
using zunvela::pruebas::CarpetaTemporal;

namespace {

void escribir(const fs::path& ruta, const std::string& texto) {
    std::ofstream(ruta, std::ios::binary | std::ios::trunc) << texto;
}

// What another program may do to the file between two looks, keeping its size and modification time where it
// can: whether the second look must tell.
TEST(FirmaArchivo, CambiaConLoQueOtroProgramaHaceAlArchivo) {
    struct Caso {
        const char* nombre;
        std::function<void(const fs::path&)> hacer;
        bool cambia;
    };
    const Caso casos[] = {
        {"nada", [](const fs::path&) {}, false},
        {"reescrito en su sitio, del mismo tamaño y con la misma hora",
         [](const fs::path& r) {
             const fs::file_time_type hora = fs::last_write_time(r);
             escribir(r, "contenido-B");
             fs::last_write_time(r, hora);
         },
         true},
        {"reemplazado por otro renombrado encima, del mismo tamaño y con la misma hora",
         [](const fs::path& r) {
             const fs::file_time_type hora = fs::last_write_time(r);
             const fs::path nuevo = r.parent_path() / "nuevo.tmp";
             escribir(nuevo, "contenido-C");
             fs::last_write_time(nuevo, hora);
             fs::rename(nuevo, r);
         },
         true},
        {"borrado", [](const fs::path& r) { fs::remove(r); }, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nombre);
        const CarpetaTemporal carpeta;
        const fs::path ruta = carpeta.ruta() / "boveda.enc";
        escribir(ruta, "contenido-A");
        const FirmaArchivo antes = firma_archivo(ruta);
        ASSERT_EQ(antes.estado, FirmaArchivo::Estado::presente);
        c.hacer(ruta);
        EXPECT_EQ(!(firma_archivo(ruta) == antes), c.cambia);
    }
}

TEST(FirmaArchivo, UnArchivoQueFaltaSigueFaltandoYLoQueNoSePuedeMirarNuncaEsIgual) {
    const CarpetaTemporal carpeta;
    const fs::path falta = carpeta.ruta() / "boveda.enc";
    EXPECT_EQ(firma_archivo(falta).estado, FirmaArchivo::Estado::ausente);
    EXPECT_EQ(firma_archivo(falta), firma_archivo(falta));
    const fs::path larga = carpeta.ruta() / std::string(5000, 'x');
    const FirmaArchivo desconocida = firma_archivo(larga);
    EXPECT_EQ(desconocida.estado, FirmaArchivo::Estado::desconocida);
    EXPECT_FALSE(desconocida == desconocida);
}

} // namespace
