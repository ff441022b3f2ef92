#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "store/almacen.hpp"
#include "store/conflictos.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

// Whether two users maps come from one vault: some user's key is wrapped in both by the same salt and the
// same blob. A users file of another vault (a restore on the other computer) shares none.
bool mismo_origen(const Json& a, const Json& b) {
    for (const auto& [nombre, r] : a.items()) {
        const auto otro = b.find(nombre);
        if (otro != b.end() && r.is_object() && otro->is_object() && !texto_de(r, "clave_envuelta").empty() &&
            texto_de(r, "clave_envuelta") == texto_de(*otro, "clave_envuelta") &&
            texto_de(r, "salt_kek") == texto_de(*otro, "salt_kek"))
            return true;
    }
    return false;
}

} // namespace

fs::path Almacen::_apartar_conflicto(const fs::path& copia, std::string_view motivo) const {
    const fs::path carpeta = rutas_.DATOS / CARPETA_CONFLICTOS;
    fs::create_directories(carpeta);
    const std::string base = std::string(motivo) + "-" + texto_local(opciones_.reloj(), "%Y%m%d-%H%M%S") +
                             "-" + copia.filename().string();
    fs::path destino = carpeta / base;
    for (int n = 2; fs::exists(destino); ++n)
        destino = carpeta / (base + "-" + std::to_string(n));
    fs::rename(copia, destino);
    return destino;
}

UnionConflictos Almacen::unir_conflictos() {
    _exigir_desbloqueado();
    UnionConflictos r;
    std::vector<fs::path> bovedas, usuarios;
    for (const CopiaEnConflicto& c : buscar_conflictos(rutas_)) {
        if (c.original == rutas_.F_BOVEDA)
            bovedas.push_back(c.ruta);
        else if (c.original == rutas_.F_USUARIOS)
            usuarios.push_back(c.ruta);
    }
    std::vector<fs::path> unidas;
    if (!bovedas.empty()) {
        _cambiar_boveda([&](Boveda& b) -> Deshacer {
            // Taken back whole if the file is not written: a merge touches the vault anywhere.
            Json antes = b;
            bool cambio = false;
            for (const fs::path& p : bovedas) {
                std::optional<Boveda> otra;
                try {
                    if (auto blob = leer_si_existe(p, opciones_.tope_boveda))
                        otra = _abrir_boveda(std::move(*blob));
                } catch (const std::exception&) {
                    // Sealed under another key, or damaged: never merged, never deleted.
                }
                if (!otra || !otra->is_object()) {
                    r.apartadas.push_back(_apartar_conflicto(p, "apartada"));
                    continue;
                }
                const ResultadoUnion u = unir_bovedas(b, *otra);
                // What neither side could open here is merged as it is sealed.
                unir_selladas(b, *otra);
                olvidar(*otra);
                r.boveda.anadidas += u.anadidas;
                r.boveda.cambiadas += u.cambiadas;
                r.boveda.eliminadas += u.eliminadas;
                cambio = cambio || u.anadidas + u.cambiadas + u.eliminadas > 0 || b != antes;
                unidas.push_back(p);
            }
            if (!cambio) {
                olvidar(antes);
                return {{}, {}, true};
            }
            return {[](Boveda& v, Json& retirada) { v.swap(retirada); }, std::move(antes)};
        });
    }
    for (const fs::path& p : usuarios) {
        std::optional<Json> otros;
        try {
            if (const auto texto = leer_si_existe(p)) {
                const Json doc = leer_json(*texto);
                if (doc.is_object() && doc.contains("usuarios") && doc["usuarios"].is_object())
                    otros = doc["usuarios"];
            }
        } catch (const std::exception&) {
        }
        if (!otros || !mismo_origen(usuarios_, *otros)) {
            r.apartadas.push_back(_apartar_conflicto(p, "apartada"));
            continue;
        }
        _cambiar_usuarios([&](Json& u) {
            const ResultadoUnion x = unir_usuarios(u, *otros);
            r.usuarios.anadidas += x.anadidas;
            r.usuarios.cambiadas += x.cambiadas;
        });
        unidas.push_back(p);
    }
    // Written first, moved after: merging a copy twice changes nothing, should another program meet it too.
    for (const fs::path& p : unidas)
        r.unidas.push_back(_apartar_conflicto(p, "unida"));
    return r;
}

bool Almacen::_unir_conflictos() noexcept {
    try {
        const UnionConflictos u = unir_conflictos();
        return u.boveda.anadidas + u.boveda.cambiadas + u.boveda.eliminadas > 0;
    } catch (...) {
        // The copies stay where they are, for the next look.
        return false;
    }
}

} // namespace zunvela
