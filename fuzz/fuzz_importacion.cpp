// A file to import of any content: every reader (CSV in each encoding and delimiter, Bitwarden JSON, KeePass
// XML) is reached through the format detection, and it either reads the file or refuses it with a message.

#include <array>

#include "comun.hpp"

#include "store/importacion/lectura.hpp"
#include "store/importacion/plan.hpp"
#include "store/registros.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;
using namespace zunvela::importacion;

namespace {

constexpr std::array CODIFICACIONES = {Codificacion::utf8, Codificacion::utf8_bom, Codificacion::windows1252,
                                       Codificacion::utf16le, Codificacion::utf16be};
constexpr std::array DELIMITADORES = {',', ';', '\t'};

void leer(std::string_view bytes, const Eleccion& eleccion) {
    try {
        const Lectura l = leer_importacion(bytes, eleccion);
        comprobar(l.filas.size() <= MAX_FILAS, "más filas que el límite");
        static const Json categorias = Json::array({Json{{"nombre", "Otros"}}});
        const Plan p = planificar(l.filas, categorias, {}, Json::array({"*"}));
        comprobar(p.nuevas.size() + p.duplicadas.size() + p.inutiles.size() == l.filas.size(),
                  "filas que el plan pierde");
    } catch (const ErrorImportacion&) {
        // A refusal with its message is a right answer.
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    const std::string_view bytes = como_texto(datos, n);
    leer(bytes, {});
    // The choices a user can make instead of the guesses, picked by the input's length.
    Eleccion e;
    e.codificacion = CODIFICACIONES[n % CODIFICACIONES.size()];
    e.delimitador = DELIMITADORES[(n / CODIFICACIONES.size()) % DELIMITADORES.size()];
    leer(bytes, e);
    return 0;
}
