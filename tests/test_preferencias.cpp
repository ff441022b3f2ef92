#include "store/preferencias.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "archivos_prueba.hpp"
#include "carpeta_temporal.hpp"
#include "store/archivo_atomico.hpp"

namespace fs = std::filesystem;
using zunvela::Preferencias;
using zunvela::pruebas::CarpetaTemporal;
using zunvela::pruebas::escribir_bytes;
using zunvela::pruebas::leer_bytes;

namespace {

class ConfigEnDisco : public ::testing::Test {
protected:
    // Must be declared before r, whose initializer uses it.
    CarpetaTemporal tmp;
    zunvela::Rutas r = zunvela::rutas_en(tmp.ruta(), tmp / "datos");

    void SetUp() override { fs::create_directories(r.DATOS); }
    void archivo(const std::string& texto) { escribir_bytes(r.F_CONFIG, texto); }
    Preferencias cargar() const { return zunvela::cargar_config(r.F_CONFIG); }
};

struct CasoLectura {
    const char* nombre;
    std::optional<std::string> archivo; // absent: no file at all
    int autolock;
    int portapapeles;
};

// GoogleTest finds this by argument lookup and prints the case's name in place of its raw bytes.
void PrintTo(const CasoLectura& c, std::ostream* os) {
    *os << c.nombre;
}

// Each member is judged alone: whole numbers from 1 to 60 for autolock_min and 5 to 120 for
// portapapeles_seg, else the default of 5 or 20. Nothing is clamped, so 61 gives 5, not 60. In
// enormes, 4294967297 is 2^32 + 1 and would pass as 1 if cut to 32 bits before the range check.
// Even 30.0 falls back, since it is read as a decimal.
const CasoLectura casos_lectura[] = {
    {"sin_archivo", std::nullopt, 5, 20},
    {"solo_autolock", R"({"autolock_min": 2})", 2, 20},
    {"ambos", R"({"portapapeles_seg": 45, "autolock_min": 30})", 30, 45},
    {"no_es_json", "{autolock_min: 2", 5, 20},
    {"vacio", "", 5, 20},
    {"lista", "[1, 2]", 5, 20},
    {"null", "null", 5, 20},
    {"numero_suelto", "7", 5, 20},
    {"utf8_invalido", "{\"autolock_min\": 2, \"x\": \"\xff\"}", 5, 20},
    {"limites_bajos", R"({"autolock_min": 1, "portapapeles_seg": 5})", 1, 5},
    {"limites_altos", R"({"autolock_min": 60, "portapapeles_seg": 120})", 60, 120},
    {"fuera_por_arriba", R"({"autolock_min": 61, "portapapeles_seg": 121})", 5, 20},
    {"fuera_por_abajo", R"({"autolock_min": 0, "portapapeles_seg": 4})", 5, 20},
    {"negativos", R"({"autolock_min": -3, "portapapeles_seg": -20})", 5, 20},
    {"enormes", R"({"autolock_min": 4294967297, "portapapeles_seg": 18446744073709551615})", 5, 20},
    {"texto", R"({"autolock_min": "10", "portapapeles_seg": "30"})", 5, 20},
    {"decimales", R"({"autolock_min": 2.5, "portapapeles_seg": 30.0})", 5, 20},
    {"booleanos", R"({"autolock_min": true, "portapapeles_seg": false})", 5, 20},
    {"null_en_miembros", R"({"autolock_min": null, "portapapeles_seg": null})", 5, 20},
    {"objetos", R"({"autolock_min": {"v": 2}, "portapapeles_seg": [30]})", 5, 20},
};

// WithParamInterface adds just the parameter; TestWithParam would bring in a second Test base.
class LecturaDeConfig : public ConfigEnDisco, public ::testing::WithParamInterface<CasoLectura> {};

TEST_P(LecturaDeConfig, DaLosValoresQueUsanLosLectores) {
    const auto& c = GetParam();
    if (c.archivo)
        archivo(*c.archivo);
    const Preferencias cfg = cargar();
    EXPECT_EQ(zunvela::autolock_min(cfg), c.autolock);
    EXPECT_EQ(zunvela::portapapeles_seg(cfg), c.portapapeles);
}

INSTANTIATE_TEST_SUITE_P(Casos, LecturaDeConfig, ::testing::ValuesIn(casos_lectura),
                         [](const auto& info) { return std::string(info.param.nombre); });

TEST_F(ConfigEnDisco, CargarGuardaLoQueDiceElArchivoEnSuOrden) {
    archivo(R"({"otro": [1], "portapapeles_seg": "30", "autolock_min": 0})");
    const Preferencias cfg = cargar();
    // The known members stay first, replaced in place; nothing is validated on reading.
    EXPECT_EQ(cfg.dump(), R"({"autolock_min":0,"portapapeles_seg":"30","otro":[1]})");
}

TEST_F(ConfigEnDisco, LosLectoresSinMiembrosDanLosValoresPorDefecto) {
    // The last one is JSON null: the readers must not assume an object.
    for (const Preferencias& cfg : {Preferencias::object(), Preferencias::array(), Preferencias()}) {
        EXPECT_EQ(zunvela::autolock_min(cfg), zunvela::AUTOLOCK_MIN_DEF);
        EXPECT_EQ(zunvela::portapapeles_seg(cfg), zunvela::PORTAPAPELES_SEG_DEF);
    }
}

TEST_F(ConfigEnDisco, EscribeUnEspacioDeSangriaEscapesYNadaAlFinal) {
    Preferencias cfg = cargar();
    cfg["portapapeles_seg"] = 45;
    cfg["nota"] = "año 🔒";
    cfg["lista"] = {1, 2};
    zunvela::guardar_config(cfg, r);
    EXPECT_EQ(leer_bytes(r.F_CONFIG), "{\n"
                                      " \"autolock_min\": 5,\n"
                                      " \"portapapeles_seg\": 45,\n"
                                      " \"nota\": \"a\\u00f1o \\ud83d\\udd12\",\n"
                                      " \"lista\": [\n"
                                      "  1,\n"
                                      "  2\n"
                                      " ]\n"
                                      "}");
    EXPECT_EQ(cargar(), cfg);
}

TEST_F(ConfigEnDisco, UnMiembroDesconocidoSobreviveAlGuardar) {
    archivo(R"({"tema": {"oscuro": true}, "autolock_min": 10})");
    Preferencias cfg = cargar();
    cfg["autolock_min"] = 15;
    zunvela::guardar_config(cfg, r);
    const Preferencias otra = cargar();
    EXPECT_EQ(otra["tema"], Preferencias({{"oscuro", true}}));
    EXPECT_EQ(zunvela::autolock_min(otra), 15);
    EXPECT_EQ(zunvela::portapapeles_seg(otra), 20);
}

TEST_F(ConfigEnDisco, UnArchivoDanadoSeSobrescribeAlGuardar) {
    for (const std::string danado : {"\x01\x02 no es json", "[30, 60]", "7", "\"texto\"", "{\"a\": 1"}) {
        archivo(danado);
        zunvela::guardar_config(cargar(), r);
        EXPECT_EQ(leer_bytes(r.F_CONFIG), "{\n \"autolock_min\": 5,\n \"portapapeles_seg\": 20\n}") << danado;
    }
}

TEST(GuardarConfig, CreaLaCarpetaDeDatosYFallaDondeNoSePuede) {
    CarpetaTemporal tmp;
    // Neither a nor datos exists yet, so the save has to create both levels.
    const auto r = zunvela::rutas_en(tmp.ruta(), tmp / "a" / "datos");
    zunvela::guardar_config(zunvela::cargar_config(r.F_CONFIG), r);
    EXPECT_EQ(zunvela::autolock_min(zunvela::cargar_config(r.F_CONFIG)), 5);
    EXPECT_TRUE(fs::is_regular_file(r.F_CONFIG));
    EXPECT_FALSE(fs::exists(r.F_CONFIG.string() + ".tmp"));

    // Folders cannot be created under /proc, even by root, so the failure does not depend on who
    // runs the test.
    const auto imposible = zunvela::rutas_en("/proc", "/proc/zunvela/datos");
    EXPECT_THROW(zunvela::guardar_config(Preferencias::object(), imposible), zunvela::ErrorArchivo);
}

} // namespace
