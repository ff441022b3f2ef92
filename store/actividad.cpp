#include "store/actividad.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <system_error>
#include <utility>

#include "crypto/cifrado.hpp"
#include "store/archivo_atomico.hpp"
#include "store/cerrojo.hpp"
#include "store/registros.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t DIGITOS = 10;
constexpr std::string_view EXTENSION = ".log";
// A file spans at most a twelfth of the kept age (a month of a year), so that whole files can leave once
// their events are too old.
constexpr int MESES_POR_ARCHIVO = 12;

struct Archivo {
    std::uint64_t numero;
    fs::path ruta;
};

std::optional<std::uint64_t> numero_de(const std::string& nombre) {
    if (nombre.size() != DIGITOS + EXTENSION.size() || !nombre.ends_with(EXTENSION))
        return std::nullopt;
    std::uint64_t n = 0;
    const auto [fin, ec] = std::from_chars(nombre.data(), nombre.data() + DIGITOS, n);
    if (ec != std::errc() || fin != nombre.data() + DIGITOS)
        return std::nullopt;
    return n;
}

std::string nombre_de(std::uint64_t n) {
    std::string s = std::to_string(n);
    return std::string(DIGITOS - std::min(DIGITOS, s.size()), '0') + s + std::string(EXTENSION);
}

// The record's files, oldest first.
std::vector<Archivo> archivos(const fs::path& carpeta) {
    std::vector<Archivo> r;
    std::error_code ec;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec))
        if (const auto n = numero_de(it->path().filename().string()))
            r.push_back({*n, it->path()});
    std::sort(r.begin(), r.end(), [](const Archivo& a, const Archivo& b) { return a.numero < b.numero; });
    return r;
}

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

std::string sellar(std::span<const unsigned char> clave, const Evento& e) {
    const Json j{{"cuando", e.cuando},   {"usuario", e.usuario}, {"tipo", e.tipo},
                 {"entrada", e.entrada}, {"nombre", e.nombre},   {"detalle", e.detalle}};
    const std::string texto = j.dump();
    return cifrar(clave, std::span(reinterpret_cast<const unsigned char*>(texto.data()), texto.size()));
}

std::optional<Evento> abrir(std::span<const unsigned char> clave, std::string_view linea) {
    try {
        const Secreto claro = descifrar(clave, linea);
        const Json j = leer_json(std::string_view(reinterpret_cast<const char*>(claro.data()), claro.size()));
        if (!j.is_object())
            return std::nullopt;
        return Evento{texto_de(j, "cuando"),  texto_de(j, "usuario"), texto_de(j, "tipo"),
                      texto_de(j, "entrada"), texto_de(j, "nombre"),  texto_de(j, "detalle")};
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Instante> instante_de(std::span<const unsigned char> clave, std::string_view linea) {
    const auto e = abrir(clave, linea);
    return e ? leer_local(e->cuando, FMT_BLOQUEO) : std::nullopt;
}

// `estaba`: the file must be there, and one a share's client misses for a moment is looked for again.
std::optional<std::string> leer(const fs::path& ruta, bool estaba = false) {
    try {
        return leer_si_existe(ruta, MAX_LECTURA, estaba);
    } catch (const ErrorArchivo&) {
        return std::nullopt;
    }
}

// Whole files leave from the oldest: once the newer ones hold enough events, or once their newest event is
// too old. The newest file always stays. Best effort: what cannot be read or removed now stays for later.
void recortar(const std::vector<Archivo>& lista, std::span<const unsigned char> clave, Instante ahora,
              const LimitesActividad& limites) {
    std::vector<std::size_t> cuenta;
    std::vector<std::optional<Instante>> ultimo;
    for (const Archivo& a : lista) {
        const auto texto = leer(a.ruta);
        const auto ls = texto ? lineas(*texto) : std::vector<std::string_view>{};
        cuenta.push_back(ls.size());
        ultimo.push_back(ls.empty() ? std::nullopt : instante_de(clave, ls.back()));
    }
    std::size_t despues = 0;
    for (std::size_t c : cuenta)
        despues += c;
    for (std::size_t i = 0; i + 1 < lista.size(); ++i) {
        despues -= cuenta[i];
        const bool sobra = despues >= limites.eventos;
        const bool viejo = ultimo[i] && *ultimo[i] < ahora - limites.antiguedad;
        if (!sobra && !viejo)
            break;
        std::error_code ec;
        fs::remove(lista[i].ruta, ec);
        if (ec)
            break;
    }
}

} // namespace

void anotar_eventos(const fs::path& datos, std::span<const unsigned char> clave, std::span<const Evento> es,
                    Instante ahora, const LimitesActividad& limites) {
    if (es.empty())
        return;
    const fs::path carpeta = datos / CARPETA_ACTIVIDAD;
    crear_carpeta(carpeta);
    std::vector<Archivo> lista = archivos(carpeta);
    const std::size_t por_archivo = std::max<std::size_t>(1, limites.por_archivo);
    std::size_t i = 0;

    // As many as fit go on the newest file, in one write.
    if (!lista.empty()) {
        const Archivo& ultimo = lista.back();
        // Under the folder's lock nobody removes the newest file.
        if (const auto texto = leer(ultimo.ruta, true)) {
            const auto ls = lineas(*texto);
            const auto primero = ls.empty() ? std::nullopt : instante_de(clave, ls.front());
            const bool reciente =
                ls.empty() || (primero && *primero >= ahora - limites.antiguedad / MESES_POR_ARCHIVO);
            if (reciente && ls.size() < por_archivo) {
                std::string nuevo = *texto;
                if (!nuevo.empty() && nuevo.back() != '\n')
                    nuevo.push_back('\n');
                for (std::size_t sitio = por_archivo - ls.size(); i < es.size() && sitio > 0; ++i, --sitio)
                    nuevo += sellar(clave, es[i]) + "\n";
                escribir_atomico(ultimo.ruta, nuevo, Alcance::carpeta, MAX_LECTURA);
            }
        }
    }
    if (i == es.size())
        return;
    while (i < es.size()) {
        std::string texto;
        for (std::size_t k = 0; i < es.size() && k < por_archivo; ++i, ++k)
            texto += sellar(clave, es[i]) + "\n";
        const std::uint64_t numero = lista.empty() ? 1 : lista.back().numero + 1;
        const fs::path nueva = carpeta / nombre_de(numero);
        escribir_atomico(nueva, texto, Alcance::carpeta, MAX_LECTURA);
        lista.push_back({numero, nueva});
    }
    recortar(lista, clave, ahora, limites);
}

void anotar_evento(const fs::path& datos, std::span<const unsigned char> clave, const Evento& e,
                   Instante ahora, const LimitesActividad& limites) {
    anotar_eventos(datos, clave, std::span(&e, 1), ahora, limites);
}

Actividad leer_actividad(const fs::path& datos, std::span<const unsigned char> clave, Instante ahora,
                         const LimitesActividad& limites) {
    Actividad r;
    for (const Archivo& a : archivos(datos / CARPETA_ACTIVIDAD)) {
        const auto texto = leer(a.ruta);
        if (!texto) {
            ++r.ilegibles;
            continue;
        }
        for (const std::string_view l : lineas(*texto)) {
            auto e = abrir(clave, l);
            if (!e) {
                ++r.ilegibles;
                continue;
            }
            const auto t = leer_local(e->cuando, FMT_BLOQUEO);
            if (t && *t < ahora - limites.antiguedad)
                continue;
            r.eventos.push_back(std::move(*e));
        }
    }
    if (r.eventos.size() > limites.eventos)
        r.eventos.erase(r.eventos.begin(),
                        r.eventos.begin() + static_cast<std::ptrdiff_t>(r.eventos.size() - limites.eventos));
    return r;
}

} // namespace zunvela
