// A file to import of any content: every reader (CSV in each encoding and delimiter, Bitwarden JSON, KeePass
// XML) is reached through the format detection, and it either reads the file or refuses it with a message.

#include <array>

#include "comun.hpp"

#include "crypto/totp.hpp"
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
        // A one-time secret that reads gives a code and survives being written as a URI and read again.
        for (const Fila& f : l.filas) {
            const LecturaTotp t = leer_totp(f.totp);
            if (!t.totp)
                continue;
            const LecturaTotp otra = leer_totp(uri_totp(*t.totp));
            comprobar(otra.totp && otra.totp->clave == t.totp->clave &&
                          otra.totp->digitos == t.totp->digitos && otra.totp->periodo == t.totp->periodo &&
                          otra.totp->algoritmo == t.totp->algoritmo,
                      "secreto de código que no vuelve igual de su URI");
            comprobar(codigo_totp(*t.totp, {}).size() == static_cast<std::size_t>(t.totp->digitos),
                      "código de otro largo");
        }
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
