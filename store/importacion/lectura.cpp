#include "store/importacion/lectura.hpp"

#include <algorithm>
#include <system_error>

#include "store/archivo_atomico.hpp"
#include "store/importacion/bitwarden_json.hpp"
#include "store/importacion/codificacion.hpp"
#include "store/importacion/csv.hpp"
#include "store/importacion/formatos.hpp"
#include "store/importacion/keepass_xml.hpp"

namespace zunvela::importacion {

namespace {

// KeePass database signatures: the file is the encrypted database itself, not an export.
constexpr std::string_view FIRMA_KEEPASS = "\x03\xD9\xA2\x9A";
const std::string MENSAJE_KDBX =
    "Es una base de datos de KeePass (.kdbx), cifrada: ZunVELA no la abre. Expórtala desde su programa y "
    "elige ese archivo: en KeePassXC, Base de datos → Exportar a CSV; en KeePass 2, Archivo → Exportar → "
    "KeePass XML 2.x.";

// A control byte no text file holds: the file is binary. The whole file is looked at, or a NUL far down
// would land inside a name. In a CSV a value may carry control characters (a password manager keeps what
// it is given), so inside quotes only NUL counts.
void exigir_texto(std::string_view texto, bool csv) {
    int linea = 1;
    bool entre_comillas = false;
    for (const char c : texto) {
        const auto u = static_cast<unsigned char>(c);
        if (u == '\n')
            ++linea;
        else if (u == '"')
            entre_comillas = csv && !entre_comillas;
        else if (u < 0x20 && u != '\t' && u != '\r' && u != '\f' && (u == 0 || !entre_comillas))
            throw ErrorImportacion("El archivo no es de texto (hay datos binarios en la línea " +
                                   std::to_string(linea) + "): no es un CSV, JSON ni XML");
    }
}

// Looks past a UTF-8 byte order mark and blanks; '\0' means that nothing else is there.
char primer_caracter(std::string_view texto) {
    if (texto.starts_with("\xEF\xBB\xBF"))
        texto.remove_prefix(3);
    const auto p = texto.find_first_not_of(" \t\r\n");
    return p == std::string_view::npos ? '\0' : texto[p];
}

bool es_utf16(Codificacion c) {
    return c == Codificacion::utf16le || c == Codificacion::utf16be;
}

bool es_formato_csv(Formato f) {
    return f != Formato::bitwarden_json && f != Formato::keepass_xml;
}

} // namespace

std::string leer_origen(const std::filesystem::path& ruta) {
    std::error_code ec;
    const auto tam = std::filesystem::file_size(ruta, ec);
    // A failed size query is let through, so that the read itself decides and reports. Exactly 64
    // MiB is still accepted.
    if (!ec && tam > MAX_IMPORTACION)
        throw ErrorImportacion("El archivo pesa más de 64 MiB: no parece una exportación de contraseñas");
    try {
        return leer_archivo(ruta, MAX_IMPORTACION);
    } catch (const ErrorArchivo& e) {
        throw ErrorImportacion(e.what());
    }
}

Lectura leer_importacion(std::string_view bytes, const Eleccion& eleccion,
                         const std::function<void(double)>& progreso) {
    if (bytes.size() > MAX_IMPORTACION)
        throw ErrorImportacion("El archivo pesa más de 64 MiB: no parece una exportación de contraseñas");
    if (bytes.starts_with(FIRMA_KEEPASS))
        throw ErrorImportacion(MENSAJE_KDBX);

    Lectura l;
    l.codificacion = eleccion.codificacion.value_or(detectar_codificacion(bytes));
    // UTF-16 is full of NULs: it is looked at, and read, as the UTF-8 it becomes.
    std::string de_utf16;
    std::string_view legible = bytes;
    Codificacion codificacion = l.codificacion;
    if (es_utf16(l.codificacion)) {
        de_utf16 = a_utf8(bytes, l.codificacion);
        legible = de_utf16;
        codificacion = Codificacion::utf8;
    }
    const char inicio = primer_caracter(legible);
    exigir_texto(legible, inicio != '<' && inicio != '{' && inicio != '[');
    if (inicio == '\0')
        throw ErrorImportacion("El archivo está vacío");
    if (inicio == '<') {
        l.formato = Formato::keepass_xml;
        // The XML reader knows its encodings, UTF-16 among them, by the mark and the declaration.
        l.filas = leer_keepass_xml(bytes);
        return l;
    }
    if (inicio == '{' || inicio == '[') {
        l.formato = Formato::bitwarden_json;
        l.unidad = "elemento";
        l.filas = leer_bitwarden_json(a_utf8(legible, codificacion));
        return l;
    }

    const std::string texto = a_utf8(legible, codificacion);
    l.delimitador = eleccion.delimitador.value_or(detectar_delimitador(texto));
    const auto avance = [&](std::size_t hecho) {
        if (progreso)
            progreso(static_cast<double>(hecho) /
                     static_cast<double>(std::max<std::size_t>(texto.size(), 1)));
    };
    const std::vector<FilaCsv> tabla = leer_csv(texto, l.delimitador, avance);
    if (tabla.empty() || tabla.front().campos.size() < 2)
        throw ErrorImportacion("La línea 1 no es la cabecera de un CSV: el archivo no es un CSV, JSON ni XML "
                               "que se pueda importar");
    l.cabecera = tabla.front().campos;
    const Formato detectado = detectar_formato_csv(l.cabecera);
    l.formato = eleccion.formato && es_formato_csv(*eleccion.formato) ? *eleccion.formato : detectado;
    l.mapeo = l.formato == Formato::csv_generico && eleccion.mapeo ? *eleccion.mapeo
                                                                   : mapeo_de(l.formato, l.cabecera);
    l.filas = filas_csv(l.formato, tabla, l.mapeo);
    return l;
}

} // namespace zunvela::importacion
