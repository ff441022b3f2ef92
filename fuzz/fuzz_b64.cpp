// Base64 of any content: decoding either fails cleanly or encodes back to the same bytes.

#include "comun.hpp"

#include "crypto/base64.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    try {
        const Bytes b = _b64d(como_texto(datos, n));
        comprobar(_b64d(_b64e(b)) == b, "la decodificación no vuelve de la codificación");
    } catch (const ErrorBase64&) {
    }
    const std::string texto = _b64e(std::span(datos, n));
    comprobar(texto.size() == (n + 2) / 3 * 4, "longitud de Base64 inesperada");
    comprobar(_b64d(texto) == Bytes(datos, datos + n), "la codificación no vuelve");
    return 0;
}
