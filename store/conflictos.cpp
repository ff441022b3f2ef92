#include "store/conflictos.hpp"

#include <algorithm>
#include <regex>
#include <system_error>

#include "store/actividad.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

struct Marca {
    Motor motor;
    std::regex patron;
};

// What each engine puts between the file's stem and its extension. An engine that finds a conflict on a
// conflict copy adds its mark again, so marks may follow one another.
const std::vector<Marca>& marcas() {
    static const std::vector<Marca> m = [] {
        const auto re = [](const char* p, bool mayusculas = true) {
            return std::regex(p, mayusculas ? std::regex::ECMAScript
                                            : std::regex::ECMAScript | std::regex::icase);
        };
        std::vector<Marca> r;
        // Older Syncthing wrote no device id.
        r.push_back({Motor::syncthing, re(R"(\.sync-conflict-\d{8}-\d{6}(?:-[A-Z2-7]{7})?)")});
        // Newer clients put the user's name before the date.
        r.push_back({Motor::nextcloud, re(R"( \(conflicted copy (?:[^()]+ )?\d{4}-\d{2}-\d{2} \d{6}\))")});
        r.push_back({Motor::owncloud, re(R"(_conflict-\d{8}-\d{6})")});
        // Localised: the computer's name before or after the words, the date always last, a count when one
        // day had several.
        r.push_back(
            {Motor::dropbox, re(R"( \([^()]*(?:conflicted copy|copia en conflicto|copie en conflit|)"
                                R"(in konflikt stehende kopie|copia in conflitto|c\xC3\xB3pia em conflito))"
                                R"([^()]* \d{4}-\d{2}-\d{2}(?: \(\d{1,3}\))?\))",
                                false)});
        return r;
    }();
    return m;
}

// A computer name as Windows allows it, holding an upper-case letter as the names Windows gives do
// ("DESKTOP-4F3K2L1"): a user's own "boveda-copia.enc" or "boveda-2024.enc" is not one.
const std::regex& marca_onedrive() {
    static const std::regex r(
        R"(-(?=[A-Za-z0-9-]*[A-Z])[A-Za-z0-9](?:[A-Za-z0-9-]{0,13}[A-Za-z0-9])?(?:-\d{1,3})?)");
    return r;
}

std::optional<Motor> motor_de_marcas(std::string_view medio) {
    std::optional<Motor> ultimo;
    auto p = medio.begin();
    while (p != medio.end()) {
        const auto antes = p;
        for (const Marca& m : marcas()) {
            std::match_results<std::string_view::const_iterator> encaje;
            if (std::regex_search(p, medio.end(), encaje, m.patron, std::regex_constants::match_continuous)) {
                p += encaje.length(0);
                ultimo = m.motor;
                break;
            }
        }
        if (p == antes) {
            // OneDrive's mark only ever ends the name: its pattern would swallow what another engine added.
            if (std::regex_match(p, medio.end(), marca_onedrive()))
                return Motor::onedrive;
            return std::nullopt;
        }
    }
    return ultimo;
}

void buscar_en(const fs::path& carpeta, const std::vector<std::string>& originales, bool actividad,
               std::vector<CopiaEnConflicto>& r) {
    std::error_code ec;
    fs::directory_iterator it(carpeta, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string nombre = it->path().filename().string();
        std::vector<std::string> posibles = originales;
        // An activity file's stem is the copy's name up to where the engine's mark begins.
        for (std::size_t largo = 10; actividad && largo < nombre.size(); ++largo)
            if (es_archivo_de_actividad(nombre.substr(0, largo) + ".log"))
                posibles.push_back(nombre.substr(0, largo) + ".log");
        for (const std::string& o : posibles) {
            if (const auto motor = motor_de_copia(nombre, o)) {
                r.push_back({it->path(), carpeta / o, *motor});
                break;
            }
        }
    }
}

std::vector<CopiaEnConflicto> ordenadas(std::vector<CopiaEnConflicto> r) {
    std::sort(r.begin(), r.end(),
              [](const CopiaEnConflicto& a, const CopiaEnConflicto& b) { return a.ruta < b.ruta; });
    return r;
}

} // namespace

std::optional<Motor> motor_de_copia(std::string_view candidato, std::string_view original) {
    const std::size_t punto = original.rfind('.');
    const std::string_view raiz = original.substr(0, punto);
    const std::string_view extension = punto == std::string_view::npos ? "" : original.substr(punto);
    if (candidato.size() <= original.size() || !candidato.starts_with(raiz) ||
        !candidato.ends_with(extension))
        return std::nullopt;
    return motor_de_marcas(candidato.substr(raiz.size(), candidato.size() - raiz.size() - extension.size()));
}

std::vector<CopiaEnConflicto> buscar_conflictos(const Rutas& rutas) {
    std::vector<CopiaEnConflicto> r;
    buscar_en(rutas.DATOS, {rutas.F_USUARIOS.filename().string(), rutas.F_BOVEDA.filename().string()}, false,
              r);
    buscar_en(rutas.DATOS / CARPETA_ACTIVIDAD, {}, true, r);
    return ordenadas(std::move(r));
}

std::vector<CopiaEnConflicto> conflictos_de_actividad(const fs::path& carpeta) {
    std::vector<CopiaEnConflicto> r;
    buscar_en(carpeta, {}, true, r);
    return ordenadas(std::move(r));
}

} // namespace zunvela
