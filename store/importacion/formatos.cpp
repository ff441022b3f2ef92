#include "store/importacion/formatos.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <initializer_list>

#include "crypto/texto.hpp"
#include "store/importacion/plan.hpp"
#include "store/reloj.hpp"

namespace zunvela::importacion {

namespace {

// Spreadsheets are typed by hand: "DIRECCIÓN", "Direccion" and "dirección" are one column.
std::string clave(std::string_view columna) {
    return clave_categoria(columna);
}

// The names are tried in order of preference, whatever the order of the columns: with "name"
// listed before "title", the header "title,name" gives column 1. Among equal columns the first
// wins. Only the header side is normalised, so the names passed in must already be lower case.
std::optional<std::size_t> columna(const std::vector<std::string>& cabecera,
                                   std::initializer_list<std::string_view> nombres) {
    for (const std::string_view n : nombres)
        for (std::size_t i = 0; i < cabecera.size(); ++i)
            if (clave(cabecera[i]) == n)
                return i;
    return std::nullopt;
}

// Extra columns do not matter, which is why detectar_formato_csv depends on the order of its
// tests.
bool tiene(const std::vector<std::string>& cabecera, std::initializer_list<std::string_view> nombres) {
    return std::all_of(nombres.begin(), nombres.end(),
                       [&](std::string_view n) { return columna(cabecera, {n}).has_value(); });
}

std::size_t indice(Campo c) {
    // The number of a Campo is its position in a Mapeo.
    return static_cast<std::size_t>(c);
}

// Columns a format writes for its own bookkeeping: neither data nor worth keeping.
bool de_servicio(Formato f, std::string_view k) {
    using L = std::initializer_list<std::string_view>;
    auto en = [&](L l) {
        return std::find(l.begin(), l.end(), k) != l.end();
    };
    // The name must come already normalised by clave. Bitwarden's "type" and "fields" are listed
    // because filas_csv reads them separately; otherwise their raw text would also turn up as
    // custom fields.
    switch (f) {
    case Formato::firefox:
        return en({"httprealm", "formactionorigin", "guid", "timelastused"});
    case Formato::bitwarden_csv:
        return en({"favorite", "type", "reprompt", "fields"});
    case Formato::keepassxc_csv:
        return en({"icon"});
    default:
        return false;
    }
}

// Firefox writes milliseconds since 1970. The clock counts finer than that and ends in 2262: a later
// time would overflow it.
std::string fecha_milisegundos(std::string_view texto) {
    constexpr auto ULTIMO = std::chrono::duration_cast<std::chrono::milliseconds>(Instante::duration::max());
    long long ms = 0;
    const auto [p, ec] = std::from_chars(texto.data(), texto.data() + texto.size(), ms);
    if (ec != std::errc() || p != texto.data() + texto.size() || ms <= 0 || ms >= ULTIMO.count())
        return {};
    return texto_local(Instante(std::chrono::milliseconds(ms)), FMT_HOY);
}

// Bitwarden's "fields" column: one "name: value" per line.
void campos_bitwarden(std::string_view texto, Fila& fila) {
    std::size_t pos = 0;
    while (pos < texto.size()) {
        std::size_t fin = texto.find('\n', pos);
        if (fin == std::string_view::npos)
            fin = texto.size();
        std::string_view linea = texto.substr(pos, fin - pos);
        pos = fin + 1;
        if (linea.ends_with('\r'))
            linea.remove_suffix(1);
        if (linea.empty())
            continue;
        // Only the first separator splits, so "Pregunta: color: azul" becomes the name "Pregunta"
        // with the value "color: azul". A line without one is kept as a name with an empty value.
        const std::size_t dos = linea.find(": ");
        if (dos == std::string_view::npos)
            fila.campos.emplace_back(std::string(linea), "");
        else
            fila.campos.emplace_back(std::string(linea.substr(0, dos)), std::string(linea.substr(dos + 2)));
    }
}

} // namespace

std::string nombre_formato(Formato f) {
    switch (f) {
    case Formato::chrome:
        return "Chrome / Edge / Brave / Opera (CSV)";
    case Formato::firefox:
        return "Firefox (CSV)";
    case Formato::safari:
        return "Safari (CSV)";
    case Formato::bitwarden_csv:
        return "Bitwarden (CSV)";
    case Formato::bitwarden_json:
        return "Bitwarden (JSON)";
    case Formato::keepassxc_csv:
        return "KeePassXC (CSV)";
    case Formato::keepass_xml:
        return "KeePass 2 (XML)";
    case Formato::zunvela_csv:
        return "ZunVELA (CSV)";
    case Formato::csv_generico:
        return "Otro CSV (columnas a elegir)";
    }
    return {};
}

// Tests the more specific headers first, because a wider header also passes the narrower test. A
// KeePassXC header has all of Safari's columns plus "group", and ZunVELA's has all of Chrome's
// plus "category"; swapping either pair would hide the first format. Whatever fits none is left as
// a generic CSV.
Formato detectar_formato_csv(const std::vector<std::string>& c) {
    if (tiene(c, {"login_password", "login_username", "login_uri"}))
        return Formato::bitwarden_csv;
    if (tiene(c, {"group", "title", "username", "password"}))
        return Formato::keepassxc_csv;
    if (tiene(c, {"title", "url", "username", "password"}))
        return Formato::safari;
    // Either of the two marker columns is enough to tell Firefox from another list of logins.
    if (tiene(c, {"url", "username", "password"}) && (tiene(c, {"httprealm"}) || tiene(c, {"guid"})))
        return Formato::firefox;
    if (tiene(c, {"name", "url", "username", "password", "category"}))
        return Formato::zunvela_csv;
    if (tiene(c, {"name", "url", "username", "password"}))
        return Formato::chrome;
    return Formato::csv_generico;
}

Mapeo mapeo_de(Formato f, const std::vector<std::string>& c) {
    Mapeo m{};
    auto poner = [&](Campo campo, std::initializer_list<std::string_view> nombres) {
        m[indice(campo)] = columna(c, nombres);
    };
    switch (f) {
    case Formato::chrome:
    case Formato::zunvela_csv:
        poner(Campo::nombre, {"name"});
        poner(Campo::usuario, {"username"});
        poner(Campo::password, {"password"});
        poner(Campo::url, {"url"});
        poner(Campo::notas, {"note", "notes"});
        poner(Campo::categoria, {"category"});
        poner(Campo::totp, {"totp"});
        break;
    case Formato::firefox:
        poner(Campo::usuario, {"username"});
        poner(Campo::password, {"password"});
        poner(Campo::url, {"url"});
        poner(Campo::creado, {"timecreated"});
        poner(Campo::modificado, {"timepasswordchanged"});
        break;
    case Formato::safari:
        poner(Campo::nombre, {"title"});
        poner(Campo::usuario, {"username"});
        poner(Campo::password, {"password"});
        poner(Campo::url, {"url"});
        poner(Campo::notas, {"notes"});
        poner(Campo::totp, {"otpauth"});
        break;
    case Formato::bitwarden_csv:
        poner(Campo::nombre, {"name"});
        poner(Campo::usuario, {"login_username"});
        poner(Campo::password, {"login_password"});
        poner(Campo::url, {"login_uri"});
        poner(Campo::notas, {"notes"});
        poner(Campo::categoria, {"folder"});
        poner(Campo::totp, {"login_totp"});
        break;
    case Formato::keepassxc_csv:
        poner(Campo::nombre, {"title"});
        poner(Campo::usuario, {"username"});
        poner(Campo::password, {"password"});
        poner(Campo::url, {"url"});
        poner(Campo::notas, {"notes"});
        poner(Campo::categoria, {"group"});
        poner(Campo::totp, {"totp"});
        poner(Campo::creado, {"created"});
        poner(Campo::modificado, {"last modified"});
        break;
    case Formato::csv_generico:
    case Formato::bitwarden_json:
    case Formato::keepass_xml:
        // Written as clave() leaves them: lower case, no accents.
        poner(Campo::nombre, {"nombre", "name", "title", "titulo", "sitio", "servicio", "cuenta", "entrada"});
        poner(Campo::usuario, {"usuario", "usuario / email", "nombre de usuario", "user", "username",
                               "user name", "login", "email", "e-mail", "correo", "correo electronico"});
        poner(Campo::password, {"contrasena", "password", "clave", "pass", "pwd"});
        poner(Campo::url, {"url", "direccion", "direccion web", "web", "url / web", "sitio web", "pagina",
                           "pagina web", "enlace", "website", "link", "uri"});
        poner(Campo::notas, {"notas", "nota", "notes", "note", "observaciones", "comentarios", "comentario"});
        poner(Campo::categoria, {"categoria", "category", "grupo", "group", "carpeta", "folder"});
        poner(Campo::totp, {"totp", "otp", "otpauth"});
        break;
    }
    return m;
}

// Row 0 of the table is the header and each later row gives one Fila, refused ones included.
std::vector<Fila> filas_csv(Formato f, const std::vector<FilaCsv>& tabla, const Mapeo& m) {
    std::vector<Fila> filas;
    // Without this return, front() would have no row to read and size() - 1 below would wrap
    // round.
    if (tabla.empty())
        return filas;
    const std::vector<std::string>& cabecera = tabla.front().campos;
    // Columns whose values go to custom fields.
    std::vector<std::size_t> sueltas;
    for (std::size_t i = 0; i < cabecera.size(); ++i) {
        // Unset fields in the mapping hold no value and so never equal a column position.
        const bool mapeada = std::find(m.begin(), m.end(), std::optional(i)) != m.end();
        if (!mapeada && !de_servicio(f, clave(cabecera[i])))
            sueltas.push_back(i);
    }
    // Only Bitwarden's columns of these names have a special meaning. In another format a column
    // called "type" is treated like the rest.
    const auto tipo = f == Formato::bitwarden_csv ? columna(cabecera, {"type"}) : std::nullopt;
    const auto campos = f == Formato::bitwarden_csv ? columna(cabecera, {"fields"}) : std::nullopt;
    filas.reserve(tabla.size() - 1);
    for (std::size_t r = 1; r < tabla.size(); ++r) {
        const FilaCsv& t = tabla[r];
        // A row may be shorter than the header; its missing cells read as empty text.
        auto valor = [&](std::optional<std::size_t> col) -> std::string {
            return col && *col < t.campos.size() ? t.campos[*col] : std::string();
        };
        auto de = [&](Campo c) {
            return valor(m[indice(c)]);
        };
        Fila fila;
        fila.linea = t.linea;
        fila.nombre = de(Campo::nombre);
        fila.usuario = de(Campo::usuario);
        fila.password = de(Campo::password);
        fila.url = de(Campo::url);
        fila.notas = de(Campo::notas);
        fila.grupo = de(Campo::categoria);
        fila.totp = de(Campo::totp);
        // Firefox's dates are numbers of milliseconds, while the other formats are expected to
        // start with year-month-day.
        if (f == Formato::firefox) {
            fila.creado = fecha_milisegundos(de(Campo::creado));
            fila.modificado = fecha_milisegundos(de(Campo::modificado));
        } else {
            fila.creado = fecha_iso(de(Campo::creado));
            fila.modificado = fecha_iso(de(Campo::modificado));
        }
        if (f == Formato::keepassxc_csv) {
            // "Root/Bancos": the group is the last part; entries at the top have none.
            const std::size_t barra = fila.grupo.rfind('/');
            // "Root/Bancos/Ahorro" leaves "Ahorro", and a name without a slash other than "Root"
            // is kept whole.
            if (barra != std::string::npos)
                fila.grupo = fila.grupo.substr(barra + 1);
            else if (fila.grupo == "Root")
                fila.grupo.clear();
        }
        if (tipo) {
            const std::string t_tipo = valor(tipo);
            // An empty type is accepted. The comparison is exact, and a refused row keeps its
            // data.
            if (!t_tipo.empty() && t_tipo != "login" && t_tipo != "note")
                fila.rechazo = "no es un inicio de sesión";
        }
        if (campos)
            campos_bitwarden(valor(campos), fila);
        // Columns nobody mapped are kept under their heading as written in the file, so nothing in
        // them is lost; empty cells add no field. They follow the fields taken from Bitwarden's
        // own column.
        for (const std::size_t i : sueltas)
            if (const std::string v = valor(i); !v.empty())
                fila.campos.emplace_back(cabecera[i], v);
        filas.push_back(std::move(fila));
    }
    return filas;
}

std::string fecha_iso(std::string_view t) {
    // Only the date part is looked at: "2024-03-05T10:20:30Z" gives "2024-03-05", with the time
    // dropped and no change of time zone.
    t = t.substr(0, std::min<std::size_t>(t.size(), 10));
    if (t.size() != 10 || t[4] != '-' || t[7] != '-')
        return {};
    for (const std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9')
            return {};
    // The shape is right by now; this turns away well-formed text that leer_local does not accept
    // as a date.
    if (!leer_local(t, FMT_HOY))
        return {};
    return std::string(t);
}

} // namespace zunvela::importacion
