#include "store/importacion/codificacion.hpp"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

namespace zunvela::importacion {

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";
constexpr std::string_view BOM_16LE = "\xFF\xFE";
constexpr std::string_view BOM_16BE = "\xFE\xFF";

bool es_utf8_valido(std::string_view s) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t largo = 0;
    // Preflight only: the length is not needed, only whether every sequence is valid.
    u_strFromUTF8(nullptr, 0, &largo, s.data(), static_cast<int32_t>(s.size()), &err);
    // With no room for output, ICU reports an overflow for valid text and a missing terminator for
    // empty text; both mean the bytes are valid. Malformed input gives a different error.
    return err == U_BUFFER_OVERFLOW_ERROR || err == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(err);
}

std::string convertir(std::string_view s, const char* desde) {
    UErrorCode err = U_ZERO_ERROR;
    // A byte of a single-byte encoding, or two of UTF-16, become at most three bytes of UTF-8.
    std::string salida(s.size() * 3 + 4, '\0');
    const int32_t n = ucnv_convert("UTF-8", desde, salida.data(), static_cast<int32_t>(salida.size()),
                                   s.data(), static_cast<int32_t>(s.size()), &err);
    if (U_FAILURE(err))
        throw ErrorImportacion("No se pudo convertir el texto del archivo");
    // Cuts the zero bytes left over from the generous buffer.
    salida.resize(static_cast<std::size_t>(n));
    return salida;
}

} // namespace

Codificacion detectar_codificacion(std::string_view bytes) {
    if (bytes.starts_with(BOM))
        return Codificacion::utf8_bom;
    if (bytes.starts_with(BOM_16LE))
        return Codificacion::utf16le;
    if (bytes.starts_with(BOM_16BE))
        return Codificacion::utf16be;
    return es_utf8_valido(bytes) ? Codificacion::utf8 : Codificacion::windows1252;
}

std::string a_utf8(std::string_view bytes, Codificacion codificacion) {
    switch (codificacion) {
    case Codificacion::windows1252:
        return convertir(bytes, "windows-1252");
    case Codificacion::utf16le:
    case Codificacion::utf16be:
        // The mark is dropped here: the converter would keep it as a character.
        if (bytes.starts_with(codificacion == Codificacion::utf16le ? BOM_16LE : BOM_16BE))
            bytes.remove_prefix(2);
        return convertir(bytes, codificacion == Codificacion::utf16le ? "UTF-16LE" : "UTF-16BE");
    case Codificacion::utf8:
    case Codificacion::utf8_bom:
        break;
    }
    if (bytes.starts_with(BOM))
        bytes.remove_prefix(BOM.size());
    if (es_utf8_valido(bytes))
        return std::string(bytes);
    return convertir(bytes, "UTF-8");
}

} // namespace zunvela::importacion
