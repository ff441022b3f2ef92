#include "store/actividad.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <system_error>
#include <tuple>
#include <utility>

#include <openssl/crypto.h>

#include "crypto/cifrado.hpp"
#include "store/almacen.hpp"
#include "store/archivo_atomico.hpp"
#include "store/cerrojo.hpp"
#include "store/conflictos.hpp"
#include "store/equipo.hpp"
#include "store/registros.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DIGITOS = 10;
constexpr std::string_view EXTENSION = ".log";
// A file spans at most a twelfth of the kept age (a month of a year), so that whole files can leave once
// their events are too old.
constexpr int MESES_POR_ARCHIVO = 12;
// How much of a line's SHA-256 the next line of its series keeps.
constexpr std::size_t BYTES_ETIQUETA = 16;

struct Archivo {
    std::string serie; // empty: the older form, shared by every program
    std::uint64_t numero;
    fs::path ruta;
};

std::optional<std::uint64_t> digitos(std::string_view s) {
    std::uint64_t n = 0;
    if (s.size() != DIGITOS || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || fin != s.data() + s.size())
        return std::nullopt;
    return n;
}

// The series and the number a file's name gives; absent for any other name.
std::optional<std::pair<std::string, std::uint64_t>> partes(std::string_view nombre) {
    if (!nombre.ends_with(EXTENSION))
        return std::nullopt;
    const std::string_view raiz = nombre.substr(0, nombre.size() - EXTENSION.size());
    const auto n = raiz.size() < DIGITOS ? std::nullopt : digitos(raiz.substr(raiz.size() - DIGITOS));
    if (!n)
        return std::nullopt;
    if (raiz.size() == DIGITOS)
        return std::pair(std::string(), *n);
    const std::string_view serie = raiz.substr(0, raiz.size() - DIGITOS - 1);
    if (raiz[serie.size()] != '-' || serie.empty() || nombre_para_archivo(serie) != serie)
        return std::nullopt;
    return std::pair(std::string(serie), *n);
}

std::string nombre_de(const std::string& serie, std::uint64_t n) {
    std::string s = std::to_string(n);
    return (serie.empty() ? std::string() : serie + "-") +
           std::string(DIGITOS - std::min(DIGITOS, s.size()), '0') + s + std::string(EXTENSION);
}

// The record's files: those of the older form first, then each computer's; each series by number.
std::vector<Archivo> archivos(const fs::path& carpeta) {
    std::vector<Archivo> r;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
        if (auto p = partes(it->path().filename().string()))
            r.push_back({std::move(p->first), p->second, it->path()});
    std::sort(r.begin(), r.end(), [](const Archivo& a, const Archivo& b) {
        return std::tie(a.serie, a.numero) < std::tie(b.serie, b.numero);
    });
    return r;
}

// The views point into the caller's text, which must outlive them. Empty lines are dropped and a
// last line without a line break still counts: "a\n\nb" gives "a" and "b".
std::vector<std::string_view> lineas(std::string_view texto) {
    std::vector<std::string_view> r;
    while (!texto.empty()) {
        const std::size_t fin = texto.find('\n');
        const std::string_view l = texto.substr(0, fin);
        if (!l.empty())
            r.push_back(l);
        if (fin == std::string_view::npos)
            break;
        texto.remove_prefix(fin + 1);
    }
    return r;
}

// A line's place in its computer's series: its number, the etiqueta of the line before (empty for the first)
// and the first number the series still keeps, older files having left.
struct Eslabon {
    std::string equipo;
    std::uint64_t n = 0;
    std::string anterior;
    std::uint64_t desde = 0;
};

struct Linea {
    Evento evento;
    std::optional<Eslabon> eslabon;
};

// What the next line of a series keeps of this one: sealed lines cannot be made without the key, so a line
// put back or taken out breaks the numbers, and one put in another's place breaks this.
std::string etiqueta(std::string_view linea) {
    static constexpr char HEX[] = "0123456789abcdef";
    const auto h = huella(linea);
    std::string r;
    for (std::size_t i = 0; i < BYTES_ETIQUETA; ++i) {
        r.push_back(HEX[(*h)[i] >> 4]);
        r.push_back(HEX[(*h)[i] & 0xf]);
    }
    return r;
}

std::string sellar(std::span<const unsigned char> clave, const Evento& e, const Eslabon& x) {
    Json j{{"cuando", e.cuando},   {"usuario", e.usuario}, {"tipo", e.tipo},
           {"entrada", e.entrada}, {"nombre", e.nombre},   {"detalle", e.detalle}};
    j["equipo"] = x.equipo;
    j["n"] = x.n;
    j["anterior"] = x.anterior;
    j["desde"] = x.desde;
    std::string texto = j.dump();
    std::string r =
        cifrar(clave, std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size()));
    OPENSSL_cleanse(texto.data(), texto.size());
    return r;
}

std::optional<std::uint64_t> natural(const Json& j, const char* miembro) {
    const auto it = j.find(miembro);
    if (it == j.end() || !it->is_number_unsigned())
        return std::nullopt;
    return it->get<std::uint64_t>();
}

std::optional<Linea> abrir(LlavesRegistro claves, std::string_view linea) {
    try {
        // Lines from before a change of the vault's key open with an earlier one.
        Secreto claro;
        for (std::size_t i = 0;; ++i) {
            try {
                claro = descifrar(claves[i], linea);
                break;
            } catch (const ErrorDescifrado&) {
                if (i + 1 >= claves.size())
                    throw;
            }
        }
        const Json j = leer_json(std::string_view(reinterpret_cast<const char*>(claro.data()), claro.size()));
        if (!j.is_object())
            return std::nullopt;
        Linea r{Evento{texto_de(j, "cuando"), texto_de(j, "usuario"), texto_de(j, "tipo"),
                       texto_de(j, "entrada"), texto_de(j, "nombre"), texto_de(j, "detalle")},
                std::nullopt};
        // Lines written before the series had numbers carry none.
        const auto n = natural(j, "n");
        if (n && *n > 0 && !texto_de(j, "equipo").empty())
            r.eslabon =
                Eslabon{texto_de(j, "equipo"), *n, texto_de(j, "anterior"), natural(j, "desde").value_or(0)};
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Instante> instante_de(LlavesRegistro clave, std::string_view linea) {
    const auto l = abrir(clave, linea);
    return l ? leer_local(l->evento.cuando, FMT_BLOQUEO) : std::nullopt;
}

// `estaba`: the file must be there, and one a share's client misses for a moment is looked for again.
std::optional<std::string> leer(const fs::path& ruta, bool estaba = false) {
    try {
        return leer_si_existe(ruta, MAX_LECTURA, estaba);
    } catch (const ErrorArchivo&) {
        return std::nullopt;
    }
}

// Where this computer's series stands: its last line's number, etiqueta and first kept number.
struct Punta {
    std::uint64_t n = 0;
    std::string etiqueta;
    std::uint64_t desde = 0;
};

// `texto_ultimo`: the newest file, already read.
Punta punta_de(const std::vector<Archivo>& propios, const std::optional<std::string>& texto_ultimo,
               LlavesRegistro clave, const std::string& serie) {
    for (auto a = propios.rbegin(); a != propios.rend(); ++a) {
        const auto texto = a == propios.rbegin() ? texto_ultimo : leer(a->ruta);
        const auto ls = texto ? lineas(*texto) : std::vector<std::string_view>{};
        for (auto l = ls.rbegin(); l != ls.rend(); ++l)
            if (const auto x = abrir(clave, *l); x && x->eslabon && x->eslabon->equipo == serie)
                return {x->eslabon->n, etiqueta(*l), x->eslabon->desde};
    }
    return {};
}

// The lines of the conflict copies the record's files lack, as they are, and the copies read.
struct Traidas {
    std::vector<std::string> lineas;
    std::vector<fs::path> copias;
};

// Only copies of files this computer may write: another computer's file (a copy made there when two
// computers shared a name for a while) is taken in by that computer, or both would.
Traidas traer_copias(const fs::path& carpeta, const std::vector<Archivo>& lista, const std::string& serie) {
    Traidas t;
    auto copias = conflictos_de_actividad(carpeta);
    std::erase_if(copias, [&](const CopiaEnConflicto& c) {
        const auto p = partes(c.original.filename().string());
        return !p || (!p->first.empty() && p->first != serie);
    });
    if (copias.empty())
        return t;
    std::set<std::string, std::less<>> vistas;
    for (const Archivo& a : lista)
        if (const auto texto = leer(a.ruta))
            for (const std::string_view l : lineas(*texto))
                vistas.emplace(l);
    for (const CopiaEnConflicto& c : copias) {
        // One that cannot be read now stays for a later look.
        const auto texto = leer(c.ruta);
        if (!texto)
            continue;
        for (const std::string_view l : lineas(*texto))
            if (vistas.emplace(l).second)
                t.lineas.emplace_back(l);
        t.copias.push_back(c.ruta);
    }
    return t;
}

// Beside the vault's and the users file's merged copies; best effort: a copy left in place is merged again
// harmlessly, its lines being in the record by then.
void apartar(const fs::path& datos, const fs::path& copia, Instante ahora) {
    std::error_code ec;
    const fs::path carpeta = datos / CARPETA_CONFLICTOS;
    fs::create_directories(carpeta, ec);
    const std::string base = "unida-" + texto_local(ahora, "%Y%m%d-%H%M%S") + "-" + copia.filename().string();
    fs::path destino = carpeta / base;
    for (int n = 2; fs::exists(destino, ec); ++n)
        destino = carpeta / (base + "-" + std::to_string(n));
    fs::rename(copia, destino, ec);
}

// When new files start, whole files leave from the oldest (those of the older form first, then this
// computer's own): once the files after them hold enough events, or once their newest event is too old.
// `nuevas` lines are to be written after them, `en_ultimo` of those on the newest own file. The series'
// first kept number moves past the last own line of what leaves, so that a reader does not take the
// expiry for lines taken out. Files of other computers are theirs to expire.
std::vector<fs::path> caducados(const std::vector<Archivo>& viejos, const std::vector<Archivo>& propios,
                                LlavesRegistro clave, const std::string& serie, Instante ahora,
                                const LimitesActividad& limites, std::size_t nuevas, std::size_t en_ultimo,
                                std::uint64_t& desde) {
    struct Cuenta {
        const Archivo* archivo;
        std::size_t lineas = 0;
        std::optional<Instante> ultimo;
        std::optional<std::uint64_t> ultimo_propio;
    };
    std::vector<Cuenta> cuentas;
    std::size_t despues = nuevas - en_ultimo;
    for (const auto* lista : {&viejos, &propios})
        for (const Archivo& a : *lista) {
            const auto texto = leer(a.ruta);
            const auto ls = texto ? lineas(*texto) : std::vector<std::string_view>{};
            Cuenta c{&a, ls.size(), std::nullopt, std::nullopt};
            if (!ls.empty())
                c.ultimo = instante_de(clave, ls.back());
            for (auto l = ls.rbegin(); !a.serie.empty() && l != ls.rend() && !c.ultimo_propio; ++l)
                if (const auto x = abrir(clave, *l); x && x->eslabon && x->eslabon->equipo == serie)
                    c.ultimo_propio = x->eslabon->n;
            despues += c.lineas;
            cuentas.push_back(c);
        }
    if (!propios.empty() && en_ultimo > 0) {
        cuentas.back().lineas += en_ultimo;
        despues += en_ultimo;
    }
    std::vector<fs::path> r;
    for (const Cuenta& c : cuentas) {
        despues -= c.lineas;
        const bool sobra = despues >= limites.eventos;
        const bool viejo = c.ultimo && *c.ultimo < ahora - limites.antiguedad;
        if (!sobra && !viejo)
            break;
        r.push_back(c.archivo->ruta);
        if (c.ultimo_propio)
            desde = std::max(desde, *c.ultimo_propio + 1);
    }
    return r;
}

} // namespace

bool es_archivo_de_actividad(std::string_view nombre) {
    return partes(nombre).has_value();
}

void anotar_eventos(const fs::path& datos, LlavesRegistro clave, std::span<const Evento> es, Instante ahora,
                    const LimitesActividad& limites, std::string_view equipo) {
    if (es.empty())
        return;
    const fs::path carpeta = datos / CARPETA_ACTIVIDAD;
    crear_carpeta(carpeta);
    const std::string serie = nombre_equipo(equipo);
    const std::vector<Archivo> todos = archivos(carpeta);
    std::vector<Archivo> propios, viejos;
    for (const Archivo& a : todos)
        if (a.serie == serie)
            propios.push_back(a);
        else if (a.serie.empty())
            viejos.push_back(a);
    Traidas traidas = traer_copias(carpeta, todos, serie);
    // Under the folder's lock nobody removes the newest file.
    std::optional<std::string> texto = propios.empty() ? std::nullopt : leer(propios.back().ruta, true);
    Punta punta = punta_de(propios, texto, clave, serie);
    const std::size_t por_archivo = std::max<std::size_t>(1, limites.por_archivo);

    // As many as fit go on the newest own file, in one write.
    std::optional<std::string> ultimo;
    std::size_t sitio = 0;
    if (!propios.empty()) {
        if (texto) {
            const auto ls = lineas(*texto);
            const auto primero = ls.empty() ? std::nullopt : instante_de(clave, ls.front());
            const bool reciente =
                ls.empty() || (primero && *primero >= ahora - limites.antiguedad / MESES_POR_ARCHIVO);
            if (reciente && ls.size() < por_archivo) {
                sitio = por_archivo - ls.size();
                ultimo = std::move(texto);
            }
        }
    }
    std::vector<std::string> nuevas = std::move(traidas.lineas);
    const std::size_t total = nuevas.size() + es.size();
    std::uint64_t desde = punta.desde > 0 ? punta.desde : punta.n + 1;
    std::vector<fs::path> sobran;
    if (total > sitio)
        sobran = caducados(viejos, propios, clave, serie, ahora, limites, total, ultimo ? sitio : 0, desde);
    for (const Evento& e : es) {
        const Eslabon x{serie, punta.n + 1, punta.etiqueta, desde};
        std::string l = sellar(clave.front(), e, x);
        punta = {x.n, etiqueta(l), desde};
        nuevas.push_back(std::move(l));
    }

    std::size_t i = 0;
    if (ultimo) {
        std::string nuevo = std::move(*ultimo);
        if (!nuevo.empty() && nuevo.back() != '\n')
            nuevo.push_back('\n');
        for (; i < nuevas.size() && i < sitio; ++i)
            nuevo += nuevas[i] + "\n";
        escribir_atomico(propios.back().ruta, nuevo, Alcance::carpeta, MAX_LECTURA);
    }
    std::uint64_t numero = propios.empty() ? 1 : propios.back().numero + 1;
    while (i < nuevas.size()) {
        std::string texto;
        for (std::size_t k = 0; i < nuevas.size() && k < por_archivo; ++i, ++k)
            texto += nuevas[i] + "\n";
        escribir_atomico(carpeta / nombre_de(serie, numero++), texto, Alcance::carpeta, MAX_LECTURA);
    }
    // Best effort: what cannot be removed now stays for later.
    for (const fs::path& p : sobran) {
        std::error_code ec;
        fs::remove(p, ec);
        if (ec)
            break;
    }
    for (const fs::path& p : traidas.copias)
        apartar(datos, p, ahora);
}

void anotar_evento(const fs::path& datos, LlavesRegistro clave, const Evento& e, Instante ahora,
                   const LimitesActividad& limites, std::string_view equipo) {
    anotar_eventos(datos, clave, std::span(&e, 1), ahora, limites, equipo);
}

namespace {

// What a reader has seen of one computer's series.
struct Serie {
    struct Vista {
        std::string etiqueta;
        std::string cuando;
    };
    std::map<std::uint64_t, Vista> lineas;
    std::uint64_t desde = 0;
    std::size_t repetidos = 0;
    std::string primera_repetida;
    std::string ultima_repetida;
};

// Gaps above the first kept number, then the copies.
void revisar(const std::string& equipo, const Serie& s, std::vector<Anomalia>& r) {
    std::uint64_t esperado = std::max<std::uint64_t>(1, s.desde);
    const Serie::Vista* antes = nullptr;
    for (auto it = s.lineas.lower_bound(esperado); it != s.lineas.end(); ++it) {
        if (it->first > esperado)
            r.push_back(
                {equipo, it->first - esperado, 0, antes ? antes->cuando : std::string(), it->second.cuando});
        esperado = it->first + 1;
        antes = &it->second;
    }
    if (s.repetidos > 0)
        r.push_back({equipo, 0, s.repetidos, s.primera_repetida, s.ultima_repetida});
}

} // namespace

Actividad leer_actividad(const fs::path& datos, LlavesRegistro clave, Instante ahora,
                         const LimitesActividad& limites) {
    Actividad r;
    const fs::path carpeta = datos / CARPETA_ACTIVIDAD;
    const auto copias = conflictos_de_actividad(carpeta);
    // A conflict copy's lines already read are skipped; the same numbered line twice in the record's own
    // files is a copy put there, reported by its series.
    std::set<std::string, std::less<>> leidas;
    std::set<std::string, std::less<>> antiguas;
    std::map<std::string, Serie> series;
    const auto tomar = [&](std::string_view l, bool de_copia) {
        if (!copias.empty() && !leidas.emplace(l).second && de_copia)
            return;
        auto x = abrir(clave, l);
        if (!x) {
            ++r.ilegibles;
            return;
        }
        if (!x->eslabon) {
            // A line of the older form that two computers both took in from one conflict copy: one event.
            if (!antiguas.emplace(l).second)
                return;
        } else {
            Serie& s = series[x->eslabon->equipo];
            s.desde = std::max(s.desde, x->eslabon->desde);
            std::string et = etiqueta(l);
            const auto [it, nueva] = s.lineas.try_emplace(x->eslabon->n, Serie::Vista{et, x->evento.cuando});
            if (!nueva && it->second.etiqueta == et) {
                if (s.repetidos++ == 0 || x->evento.cuando < s.primera_repetida)
                    s.primera_repetida = x->evento.cuando;
                s.ultima_repetida = std::max(s.ultima_repetida, x->evento.cuando);
                return;
            }
            // Another line under a number already seen: two computers of one name. Both are kept.
        }
        r.eventos.push_back(std::move(x->evento));
    };
    for (const Archivo& a : archivos(carpeta)) {
        const auto texto = leer(a.ruta);
        if (!texto) {
            ++r.ilegibles;
            continue;
        }
        for (const std::string_view l : lineas(*texto))
            tomar(l, false);
    }
    for (const CopiaEnConflicto& c : copias)
        if (const auto texto = leer(c.ruta))
            for (const std::string_view l : lineas(*texto))
                tomar(l, true);
    for (const auto& [equipo, s] : series)
        revisar(equipo, s, r.anomalias);

    // Every computer's series in one, by time; a series keeps its own order within a second.
    std::stable_sort(r.eventos.begin(), r.eventos.end(),
                     [](const Evento& a, const Evento& b) { return a.cuando < b.cuando; });
    std::erase_if(r.eventos, [&](const Evento& e) {
        const auto t = leer_local(e.cuando, FMT_BLOQUEO);
        return t && *t < ahora - limites.antiguedad;
    });
    if (r.eventos.size() > limites.eventos)
        r.eventos.erase(r.eventos.begin(),
                        r.eventos.begin() + static_cast<std::ptrdiff_t>(r.eventos.size() - limites.eventos));
    return r;
}

namespace {

std::array<Secreto, 1> una(std::span<const unsigned char> clave) {
    return {Secreto(clave.begin(), clave.end())};
}

} // namespace

void anotar_evento(const fs::path& datos, std::span<const unsigned char> clave, const Evento& e,
                   Instante ahora, const LimitesActividad& limites, std::string_view equipo) {
    anotar_eventos(datos, una(clave), std::span(&e, 1), ahora, limites, equipo);
}

void anotar_eventos(const fs::path& datos, std::span<const unsigned char> clave, std::span<const Evento> es,
                    Instante ahora, const LimitesActividad& limites, std::string_view equipo) {
    anotar_eventos(datos, una(clave), es, ahora, limites, equipo);
}

Actividad leer_actividad(const fs::path& datos, std::span<const unsigned char> clave, Instante ahora,
                         const LimitesActividad& limites) {
    return leer_actividad(datos, una(clave), ahora, limites);
}

} // namespace zunvela
