#include "store/indice_busqueda.hpp"

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "crypto/texto.hpp"

namespace zunvela {

namespace {

// Must follow the order of the Columna enum, because celda finds a cell by its enum value.
constexpr std::array<std::string_view, IndiceBusqueda::COLUMNAS> MIEMBROS{"nombre", "usuario", "categoria",
                                                                          "modificado", "id"};

// Offsets are kept in 32 bits; longer text throws instead of wrapping round to a wrong position.
std::uint32_t posicion(std::size_t n) {
    if (n > UINT32_MAX)
        throw std::length_error("índice de búsqueda demasiado grande");
    return static_cast<std::uint32_t>(n);
}

} // namespace

IndiceBusqueda::IndiceBusqueda(const std::vector<const EntradaBoveda*>& visibles, bool ordenar) {
    std::vector<std::uint32_t> orden(visibles.size());
    std::iota(orden.begin(), orden.end(), 0u);
    if (ordenar) {
        std::vector<std::string> claves;
        claves.reserve(visibles.size());
        for (const EntradaBoveda* e : visibles)
            claves.push_back(texto::clave_orden(vista_de(*e, "nombre")));
        std::stable_sort(orden.begin(), orden.end(),
                         [&](std::uint32_t a, std::uint32_t b) { return claves[a] < claves[b]; });
    }
    inicio_texto_.reserve(visibles.size() + 1);
    inicio_celda_.reserve(visibles.size() * COLUMNAS + 1);
    std::string unido;
    for (const std::uint32_t i : orden) {
        const EntradaBoveda& e = *visibles[i];
        // Joined with nothing between, so a match may span two fields.
        unido = vista_de(e, "nombre");
        unido += vista_de(e, "usuario");
        unido += vista_de(e, "url");
        unido += vista_de(e, "notas");
        inicio_texto_.push_back(posicion(textos_.size()));
        textos_ += texto::minusculas(unido);
        for (const std::string_view m : MIEMBROS) {
            inicio_celda_.push_back(posicion(celdas_.size()));
            celdas_ += vista_de(e, m);
        }
    }
    inicio_texto_.push_back(posicion(textos_.size()));
    inicio_celda_.push_back(posicion(celdas_.size()));
}

std::string_view IndiceBusqueda::celda(std::uint32_t fila, Columna c) const {
    // With five columns, CATEGORIA (2) of row 2 is cell 2 * 5 + 2 = 12.
    const std::size_t k = static_cast<std::size_t>(fila) * COLUMNAS + c;
    return std::string_view(celdas_).substr(inicio_celda_[k], inicio_celda_[k + 1] - inicio_celda_[k]);
}

std::vector<std::uint32_t> IndiceBusqueda::filtrar(const std::optional<std::string>& categoria,
                                                   std::string_view busqueda) const {
    const std::string q = texto::minusculas(texto::recortar(busqueda));
    const auto n = static_cast<std::uint32_t>(size());
    const auto de_la_categoria = [&](std::uint32_t fila) {
        return !categoria || celda(fila, CATEGORIA) == *categoria;
    };
    std::vector<std::uint32_t> filas;
    if (q.empty()) {
        filas.reserve(n);
        for (std::uint32_t f = 0; f < n; ++f)
            if (de_la_categoria(f))
                filas.push_back(f);
        return filas;
    }
    // One scan of all the texts: a hit counts only if it ends within the row it starts in.
    const std::string_view textos(textos_);
    std::uint32_t fila = 0;
    std::size_t desde = 0;
    for (;;) {
        const std::size_t p = textos.find(q, desde);
        if (p == std::string_view::npos)
            break;
        // Hits come in rising order, so the row only moves forward. `<=` also steps over rows with
        // empty text, and the final offset, beyond any hit, stops the loop.
        while (inicio_texto_[fila + 1] <= p)
            ++fila;
        const std::size_t fin = inicio_texto_[fila + 1];
        if (p + q.size() <= fin) {
            if (de_la_categoria(fila))
                filas.push_back(fila);
            // Jumping to the next row lists each row at most once, whether or not its category
            // matched.
            desde = fin;
        } else {
            // Moves one byte, not the search's length, as a real hit may overlap the one across
            // the border: with rows "ab" and "bba", "bb" is found at 1 and crosses the end at 2,
            // then is found at 2 inside the second row.
            desde = p + 1;
        }
    }
    return filas;
}

} // namespace zunvela
