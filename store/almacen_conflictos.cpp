#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "store/almacen.hpp"
#include "store/claves_usuario.hpp"
#include "store/conflictos.hpp"
#include "store/llavero.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

// Whether two users maps come from one vault: some user's key is wrapped in both by the same salt and the
// same blob, or some user has the same key pair in both (the vault's key changed since, and with it every
// wrap). A users file of another vault (a restore on the other computer) shares none.
bool mismo_origen(const Json& a, const Json& b) {
    for (const auto& [nombre, r] : a.items()) {
        const auto otro = b.find(nombre);
        if (otro == b.end() || !r.is_object() || !otro->is_object())
            continue;
        if (!texto_de(r, "clave_envuelta").empty() &&
            texto_de(r, "clave_envuelta") == texto_de(*otro, "clave_envuelta") &&
            texto_de(r, "salt_kek") == texto_de(*otro, "salt_kek"))
            return true;
        if (!texto_de(r, M_PUBLICA).empty() && texto_de(r, M_PUBLICA) == texto_de(*otro, M_PUBLICA))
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

bool Almacen::hay_conflictos() const {
    const auto copias = buscar_conflictos(rutas_);
    return std::any_of(copias.begin(), copias.end(), [&](const CopiaEnConflicto& c) {
        return c.original == rutas_.F_BOVEDA || c.original == rutas_.F_USUARIOS;
    });
}

std::vector<fs::path> Almacen::copias_apartadas() const {
    std::vector<fs::path> r;
    std::error_code ec;
    for (fs::directory_iterator it(rutas_.DATOS / CARPETA_CONFLICTOS, ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->path().filename().string().starts_with("apartada-"))
            r.push_back(it->path());
    std::sort(r.begin(), r.end());
    return r;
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
            std::optional<Secreto> clave_antes;
            bool cambio = false;
            for (const fs::path& p : bovedas) {
                std::optional<Boveda> otra;
                try {
                    if (auto blob = leer_si_existe(p, opciones_.tope_boveda)) {
                        AperturaAjena a = _abrir_ajena(std::move(*blob));
                        otra = std::move(a.boveda);
                        // Written by a computer that deleted a user meanwhile: the merge goes under its key.
                        if (a.nueva) {
                            if (!clave_antes)
                                clave_antes = *clave_boveda_;
                            clave_boveda_ = std::move(*a.nueva);
                        }
                        if (a.hermana)
                            _anotar_hermana(b, *a.hermana);
                    }
                } catch (const std::exception&) {
                    // Sealed under another key, or damaged: never merged, never deleted.
                }
                if (!otra || !otra->is_object()) {
                    r.apartadas.push_back(_apartar_conflicto(p, "apartada"));
                    continue;
                }
                const ResultadoUnion u = unir_bovedas(b, *otra);
                llevar_llavero(b, *otra);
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
            if (clave_antes)
                return {[this, vieja = std::move(*clave_antes)](Boveda& v, Json& retirada) mutable {
                            v.swap(retirada);
                            clave_boveda_ = std::move(vieja);
                        },
                        std::move(antes)};
            return {[](Boveda& v, Json& retirada) { v.swap(retirada); }, std::move(antes)};
        });
    }
    for (const fs::path& p : usuarios) {
        std::optional<Json> otros;
        std::optional<Json> eliminados_otros;
        try {
            if (const auto texto = leer_si_existe(p)) {
                const Json doc = leer_json(*texto);
                if (doc.is_object() && doc.contains("usuarios") && doc["usuarios"].is_object()) {
                    otros = doc["usuarios"];
                    const auto e = doc.find(ELIMINADOS);
                    eliminados_otros = e != doc.end() && e->is_object() ? *e : Json::object();
                }
            }
        } catch (const std::exception&) {
        }
        if (!otros || !mismo_origen(usuarios_, *otros)) {
            r.apartadas.push_back(_apartar_conflicto(p, "apartada"));
            continue;
        }
        _cambiar_usuarios([&](Json& u, Json& eliminados) {
            const ResultadoUnion x = unir_usuarios(u, *otros, eliminados, *eliminados_otros);
            r.usuarios.anadidas += x.anadidas;
            r.usuarios.cambiadas += x.cambiadas;
            r.usuarios.eliminadas += x.eliminadas;
        });
        unidas.push_back(p);
    }
    // Written first, moved after: merging a copy twice changes nothing, should another program meet it too.
    for (const fs::path& p : unidas)
        r.unidas.push_back(_apartar_conflicto(p, "unida"));
    _limpiar_conflictos();
    // A user created on a computer that had not yet learned of a deletion has only the key before it.
    if (!r.unidas.empty()) {
        _rotar_si_pendiente();
        _completar_sobres();
    }
    if (!r.unidas.empty() || !r.apartadas.empty())
        _anotar_union(r);
    return r;
}

void Almacen::_limpiar_conflictos() const noexcept {
    const fs::path carpeta = rutas_.DATOS / CARPETA_CONFLICTOS;
    std::error_code ec;
    if (!fs::is_directory(carpeta, ec))
        return;
    const Instante limite = opciones_.reloj() - DIAS_CONFLICTOS;
    std::vector<fs::path> viejas;
    for (fs::directory_iterator it(carpeta, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
        // Only merged copies: what was set aside waits for a person.
        const std::string nombre = it->path().filename().string();
        constexpr std::string_view UNIDA = "unida-";
        if (!nombre.starts_with(UNIDA) || nombre.size() < UNIDA.size() + 15)
            continue;
        const auto t = leer_local(std::string_view(nombre).substr(UNIDA.size(), 15), "%Y%m%d-%H%M%S");
        if (t && *t < limite)
            viejas.push_back(it->path());
    }
    for (const fs::path& p : viejas)
        fs::remove(p, ec);
}

void Almacen::_anotar_union(const UnionConflictos& u) noexcept {
    try {
        std::vector<Evento> eventos;
        if (!u.unidas.empty())
            eventos.push_back({.tipo = std::string(tipo_evento::CAMBIOS_UNIDOS), .detalle = texto_union(u)});
        for (const fs::path& p : u.apartadas)
            eventos.push_back(
                {.tipo = std::string(tipo_evento::COPIA_APARTADA), .nombre = p.filename().string()});
        for (Evento& e : eventos)
            anotar(std::move(e));
        union_sin_ver_ = u;
    } catch (...) {
        // The merge stands without its record or its notice, as any change does.
    }
}

std::optional<UnionConflictos> Almacen::tomar_union() noexcept {
    return std::exchange(union_sin_ver_, std::nullopt);
}

namespace {

std::string cuantas(std::size_t n, const char* una, const char* varias) {
    return std::to_string(n) + " " + (n == 1 ? una : varias);
}

} // namespace

std::string texto_union(const UnionConflictos& u) {
    std::vector<std::string> partes;
    const ResultadoUnion& b = u.boveda;
    if (b.anadidas)
        partes.push_back(cuantas(b.anadidas, "entrada añadida", "entradas añadidas"));
    if (b.cambiadas)
        partes.push_back(cuantas(b.cambiadas, b.anadidas ? "cambiada" : "entrada cambiada",
                                 b.anadidas ? "cambiadas" : "entradas cambiadas"));
    if (b.eliminadas)
        partes.push_back(cuantas(b.eliminadas, "eliminada", "eliminadas"));
    if (u.usuarios.anadidas)
        partes.push_back(cuantas(u.usuarios.anadidas, "usuario añadido", "usuarios añadidos"));
    if (u.usuarios.cambiadas + u.usuarios.eliminadas)
        partes.push_back(
            cuantas(u.usuarios.cambiadas + u.usuarios.eliminadas, "usuario cambiado", "usuarios cambiados"));
    std::string r = "unidos los cambios de otro equipo: ";
    if (partes.empty())
        return r + "nada nuevo";
    for (std::size_t i = 0; i < partes.size(); ++i)
        r += (i == 0 ? "" : i + 1 == partes.size() ? " y " : ", ") + partes[i];
    return r;
}

bool Almacen::_unir_conflictos() noexcept {
    try {
        const UnionConflictos u = unir_conflictos();
        return u.boveda.anadidas + u.boveda.cambiadas + u.boveda.eliminadas + u.usuarios.anadidas +
                   u.usuarios.cambiadas + u.usuarios.eliminadas >
               0;
    } catch (...) {
        // The copies stay where they are, for the next look.
        return false;
    }
}

} // namespace zunvela
