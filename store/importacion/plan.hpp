#pragma once
// Rows read from a source, turned into new entries for the vault: what will be added, what is skipped as a
// duplicate and what cannot be used, each with its line, for the preview and for the import itself.

#include <string>
#include <vector>

#include "store/importacion/tipos.hpp"
#include "store/registros.hpp"

namespace zunvela::importacion {

struct Omitida {
    int linea = 0;
    std::string nombre;
    std::string motivo;
};

// A row that names an entry the user can see (same name, user and address) with another password.
struct Cambiada {
    int linea = 0;
    std::string id;
    std::string nombre;
    // The row as a new entry, for when the user keeps both.
    EntradaBoveda entrada;
};

struct Plan {
    // The editor's members ("nombre" … "acceso"), then "creado"/"modificado" when the source dates them,
    // then "totp" and "campos" when it has them. Id, owner and missing dates are the store's.
    std::vector<EntradaBoveda> nuevas;
    std::vector<int> lineas;
    // Identical to an entry or to an earlier row: skipped.
    std::vector<Omitida> duplicadas;
    std::vector<Cambiada> cambiadas;
    std::vector<Omitida> inutiles;
};

// Case and accents ignored: "administracion" matches "Administración".
std::string clave_categoria(std::string_view nombre);
// The host of a web address ("https://user@www.banco.es:8443/x" gives "www.banco.es"); "" when none.
std::string host_de(std::string_view url);

// `visibles`: the entries the importing user can see, against which duplicates are found. `acceso` is
// given to every new entry.
Plan planificar(const std::vector<Fila>& filas, const Json& categorias,
                const std::vector<const EntradaBoveda*>& visibles, const Json& acceso);

} // namespace zunvela::importacion
