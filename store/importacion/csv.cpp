/*
 * Guesses the delimiter of a CSV text, reads it into rows with libcsv, and writes single rows back
 * out. While reading, libcsv calls al_campo for each field and al_fin_de_fila at each row end, and
 * both work on the Lector passed as their context pointer. leer_csv feeds the text and gives the
 * finished rows their line numbers, which the callbacks do not know.
 */
#include "store/importacion/csv.hpp"

#include <array>

#include <csv.h>

#include "store/importacion/tipos.hpp"

namespace zunvela::importacion {

namespace {

// State shared by the two callbacks and the reading loop. fila_terminada is cleared before each
// piece of text, and tells the loop afterwards whether a row ended in it.
struct Lector {
    std::vector<FilaCsv> filas;
    FilaCsv actual;
    bool fila_terminada = false;
};

void al_campo(void* s, std::size_t n, void* datos) {
    // A null field pointer becomes an empty string with length 0.
    auto* l = static_cast<Lector*>(datos);
    l->actual.campos.emplace_back(s ? static_cast<const char*>(s) : "", s ? n : 0);
}

void al_fin_de_fila(int, void* datos) {
    auto* l = static_cast<Lector*>(datos);
    l->filas.push_back(std::move(l->actual));
    l->actual = {};
    l->fila_terminada = true;
}

// Spaces and tabs around unquoted fields are data (a password may end in a space).
int ningun_espacio(unsigned char) {
    return 0;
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
    // Strict mode makes a stray quote an error instead of data; the second flag does the same for
    // a quote still open at the end.
    if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw ErrorImportacion("No queda memoria para leer el archivo");
    csv_set_delim(&p, static_cast<unsigned char>(delimitador));
    csv_set_space_func(&p, ningun_espacio);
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
                // Blank lines are skipped only between rows; inside an open quoted field they are
                // data.
                if (trozo.find_first_not_of("\r\n") == std::string_view::npos)
                    continue;
                inicio = linea;
            }
            l.fila_terminada = false;
            const std::size_t base = l.filas.size();
            // libcsv returns how many bytes it took; fewer than given means it stopped at an
            // error.
            if (csv_parse(&p, trozo.data(), trozo.size(), al_campo, al_fin_de_fila, &l) != trozo.size()) {
                if (csv_error(&p) == CSV_EPARSE)
                    throw ErrorImportacion("Comillas mal puestas en la línea " + std::to_string(linea) +
                                           ": el archivo no es un CSV válido");
                throw ErrorImportacion("No queda memoria para leer el archivo");
            }
            for (std::size_t i = base; i < l.filas.size(); ++i)
                l.filas[i].linea = inicio;
            fila_abierta = !l.fila_terminada;
            if (progreso && (linea & 0x3ff) == 0)
                progreso(pos);
        }
        // A last row without a final newline is delivered only by csv_fini, so it gets its number
        // here.
        const std::size_t base = l.filas.size();
        // By now the open quote has swallowed the rest of the text, so the useful line is the one
        // where its row began.
        if (csv_fini(&p, al_campo, al_fin_de_fila, &l) != 0)
            comillas_sin_cerrar(inicio);
        for (std::size_t i = base; i < l.filas.size(); ++i)
            l.filas[i].linea = inicio;
    } catch (...) {
        // The parser is a C structure with no destructor, so its buffer has to be released on this
        // path too, including when progreso throws.
        csv_free(&p);
        throw;
    }
    csv_free(&p);
    // The move is written out because a member of a local is not moved automatically on return.
    return std::move(l.filas);
}

// Appends to salida and keeps what is there. The field a"b comes out as "a""b", and an empty list
// gives just the line end.
void escribir_fila_csv(std::string& salida, const std::vector<std::string_view>& campos) {
    bool primero = true;
    for (const std::string_view c : campos) {
        if (!primero)
            salida += ',';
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
