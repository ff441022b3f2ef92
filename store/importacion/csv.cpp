#include "store/importacion/csv.hpp"

#include <array>

#include <csv.h>

#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

namespace {

// Each field costs a string whatever its size: a line of bare delimiters would take some thirty times the
// file. Past these bounds the fields are dropped and the parse refused once libcsv returns (no exception
// crosses its C frames).
constexpr std::size_t MAX_COLUMNAS = 1000;
constexpr std::size_t MAX_CAMPOS = 2'000'000;

struct Lector {
    std::vector<FilaCsv> filas;
    FilaCsv actual;
    bool fila_terminada = false;
    std::size_t campos = 0;
    bool demasiadas_columnas = false;
    bool demasiados_campos = false;
};

void al_campo(void* s, std::size_t n, void* datos) {
    auto* l = static_cast<Lector*>(datos);
    if (l->actual.campos.size() >= MAX_COLUMNAS) {
        l->demasiadas_columnas = true;
        return;
    }
    if (l->campos >= MAX_CAMPOS) {
        l->demasiados_campos = true;
        return;
    }
    ++l->campos;
    l->actual.campos.emplace_back(s ? static_cast<const char*>(s) : "", s ? n : 0);
}

void al_fin_de_fila(int, void* datos) {
    auto* l = static_cast<Lector*>(datos);
    // The header and one row too many are kept, for the refusal to see them.
    if (l->filas.size() <= MAX_FILAS + 1)
        l->filas.push_back(std::move(l->actual));
    l->actual = {};
    l->fila_terminada = true;
}

// Spaces and tabs around unquoted fields are data (a password may end in a space).
int ningun_espacio(unsigned char) {
    return 0;
}

// Refuses a parse past the bounds; the header row is not counted among the entries.
void exigir_limites(const Lector& l, int linea) {
    if (l.demasiadas_columnas)
        throw ErrorImportacion("Hay más de " + std::to_string(MAX_COLUMNAS) + " columnas en la línea " +
                               std::to_string(linea) + ": no parece una exportación de contraseñas");
    exigir_filas(l.filas.empty() ? 0 : l.filas.size() - 1);
    if (l.demasiados_campos)
        throw ErrorImportacion("El archivo tiene más de " + std::to_string(MAX_CAMPOS) +
                               " campos: no parece una exportación de contraseñas");
}

[[noreturn]] void comillas_sin_cerrar(int linea) {
    throw ErrorImportacion("Comillas sin cerrar en la línea " + std::to_string(linea) +
                           ": el archivo no es un CSV válido");
}

} // namespace

char detectar_delimitador(std::string_view texto) {
    // The order settles ties, since only a strictly larger count replaces the best so far: comma,
    // then semicolon, then tab.
    std::array<std::pair<char, int>, 3> cuentas{{{',', 0}, {';', 0}, {'\t', 0}}};
    bool entre_comillas = false;
    for (const char c : texto) {
        // A doubled quote flips the state twice and so changes nothing. In a;b,"c,d,e";f the
        // semicolon counts 2 and the comma 1, so the semicolon wins.
        if (c == '"')
            entre_comillas = !entre_comillas;
        else if (!entre_comillas && (c == '\n' || c == '\r'))
            break;
        else if (!entre_comillas)
            for (auto& [d, n] : cuentas)
                n += c == d;
    }
    auto mejor = cuentas[0];
    for (const auto& c : cuentas)
        if (c.second > mejor.second)
            mejor = c;
    return mejor.first;
}

std::vector<FilaCsv> leer_csv(std::string_view texto, char delimitador,
                              const std::function<void(std::size_t)>& progreso) {
    csv_parser p{};
    if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw ErrorImportacion("No queda memoria para leer el archivo");
    csv_set_delim(&p, static_cast<unsigned char>(delimitador));
    csv_set_space_func(&p, ningun_espacio);
    // libcsv grows a field's buffer by this many bytes at a time: by its default of 128, one field of
    // megabytes is copied over and over.
    csv_set_blk_size(&p, 1u << 20);
    Lector l;
    int linea = 0;
    int inicio = 1;
    bool fila_abierta = false;
    std::size_t pos = 0;
    try {
        // Fed one line at a time so that each row knows the line it starts on.
        while (pos < texto.size()) {
            const std::size_t fin = texto.find('\n', pos);
            const std::size_t siguiente = fin == std::string_view::npos ? texto.size() : fin + 1;
            const std::string_view trozo = texto.substr(pos, siguiente - pos);
            pos = siguiente;
            ++linea;
            if (!fila_abierta) {
                if (trozo.find_first_not_of("\r\n") == std::string_view::npos)
                    continue;
                inicio = linea;
            }
            l.fila_terminada = false;
            const std::size_t base = l.filas.size();
            if (csv_parse(&p, trozo.data(), trozo.size(), al_campo, al_fin_de_fila, &l) != trozo.size()) {
                if (csv_error(&p) == CSV_EPARSE)
                    throw ErrorImportacion("Comillas mal puestas en la línea " + std::to_string(linea) +
                                           ": el archivo no es un CSV válido");
                throw ErrorImportacion("No queda memoria para leer el archivo");
            }
            exigir_limites(l, linea);
            for (std::size_t i = base; i < l.filas.size(); ++i)
                l.filas[i].linea = inicio;
            fila_abierta = !l.fila_terminada;
            if (progreso && (linea & 0x3ff) == 0)
                progreso(pos);
        }
        const std::size_t base = l.filas.size();
        if (csv_fini(&p, al_campo, al_fin_de_fila, &l) != 0)
            comillas_sin_cerrar(inicio);
        exigir_limites(l, linea);
        for (std::size_t i = base; i < l.filas.size(); ++i)
            l.filas[i].linea = inicio;
    } catch (...) {
        csv_free(&p);
        throw;
    }
    csv_free(&p);
    return std::move(l.filas);
}

void escribir_fila_csv(std::string& salida, const std::vector<std::string_view>& campos, char delimitador) {
    bool primero = true;
    for (const std::string_view c : campos) {
        if (!primero)
            salida += delimitador;
        primero = false;
        salida += '"';
        for (const char ch : c) {
            if (ch == '"')
                salida += '"';
            salida += ch;
        }
        salida += '"';
    }
    salida += "\r\n";
}

} // namespace zunvela::importacion
