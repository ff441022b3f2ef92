// A "config.json" of any content: the readers stay in range and what is written back reads the same.

#include "comun.hpp"

#include "store/preferencias.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;

namespace {

void valores_en_rango(const Preferencias& cfg) {
    const int a = autolock_min(cfg);
    const int p = portapapeles_seg(cfg);
    comprobar(a >= 1 && a <= 60, "autolock_min fuera de rango");
    comprobar(p >= 5 && p <= 120, "portapapeles_seg fuera de rango");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    static const std::filesystem::path base = carpeta_trabajo() / "config";
    static const Rutas rutas = rutas_en(base, base / "datos");
    vaciar(rutas.DATOS);
    escribir(rutas.F_CONFIG, como_texto(datos, n));

    const Preferencias cfg = cargar_config(rutas.F_CONFIG);
    comprobar(cfg.is_object(), "preferencias que no son un objeto");
    valores_en_rango(cfg);
    guardar_config(cfg, rutas);
    comprobar(cargar_config(rutas.F_CONFIG) == cfg, "lo guardado no se lee igual");

    // The readers also take values that never came through cargar_config.
    const auto suelto = Preferencias::parse(como_texto(datos, n), nullptr, false);
    if (!suelto.is_discarded())
        valores_en_rango(suelto);
    return 0;
}
