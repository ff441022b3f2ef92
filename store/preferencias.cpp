#include "store/preferencias.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

#include "store/archivo_atomico.hpp"
#include "store/cerrojo.hpp"
#include "store/registros.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

// The ranges the settings dialog offers; anything else read from the file is not used.
constexpr int AUTOLOCK_MIN_MIN = 1, AUTOLOCK_MIN_MAX = 60;
constexpr int PORTAPAPELES_SEG_MIN = 5, PORTAPAPELES_SEG_MAX = 120;

int entero_o(const Preferencias& cfg, const char* clave, int por_defecto, int minimo, int maximo) {
    if (!cfg.is_object())
        return por_defecto;
    const auto it = cfg.find(clave);
    // Only JSON integers count: 5.0, "5" and true do not.
    if (it == cfg.end() || !it->is_number_integer())
        return por_defecto;
    if (it->is_number_unsigned()) {
        const auto v = it->get<std::uint64_t>();
        return v >= static_cast<std::uint64_t>(minimo) && v <= static_cast<std::uint64_t>(maximo)
                   ? static_cast<int>(v)
                   : por_defecto;
    }
    const auto v = it->get<std::int64_t>();
    return v >= minimo && v <= maximo ? static_cast<int>(v) : por_defecto;
}

} // namespace

Preferencias cargar_config(const fs::path& f_config) {
    Preferencias cfg = Preferencias::object();
    cfg["autolock_min"] = AUTOLOCK_MIN_DEF;
    cfg["portapapeles_seg"] = PORTAPAPELES_SEG_DEF;

    std::optional<std::string> texto;
    try {
        texto = leer_si_existe(f_config);
    } catch (const ErrorArchivo&) {
        return cfg;
    }
    if (!texto)
        return cfg;
    Preferencias leido;
    try {
        leido = leer_json(*texto);
    } catch (const Preferencias::exception&) {
        return cfg;
    }
    if (!leido.is_object())
        return cfg;
    // Known members keep their place at the front; the file's own members follow in its order.
    for (const auto& [clave, valor] : leido.items())
        cfg[clave] = valor;
    return cfg;
}

Preferencias cambiar_config(const Preferencias& cambios, const Rutas& r, const AlEsperar& al_esperar) {
    crear_carpeta(r.DATOS);
    const CerrojoDatos cerrojo(r.DATOS, ESPERA_CERROJO, al_esperar);
    // The file is small and a share may keep coarse times: it is simply read again.
    Preferencias cfg = cargar_config(r.F_CONFIG);
    if (cambios.is_object())
        for (const auto& [clave, valor] : cambios.items())
            cfg[clave] = valor;
    escribir_atomico(r.F_CONFIG, texto_sangrado(cfg, 1, true), Alcance::carpeta, MAX_CONFIG);
    return cfg;
}

void guardar_config(const Preferencias& cfg, const Rutas& r) {
    cambiar_config(cfg, r);
}

int autolock_min(const Preferencias& cfg) {
    return entero_o(cfg, "autolock_min", AUTOLOCK_MIN_DEF, AUTOLOCK_MIN_MIN, AUTOLOCK_MIN_MAX);
}

int portapapeles_seg(const Preferencias& cfg) {
    return entero_o(cfg, "portapapeles_seg", PORTAPAPELES_SEG_DEF, PORTAPAPELES_SEG_MIN,
                    PORTAPAPELES_SEG_MAX);
}

} // namespace zunvela
