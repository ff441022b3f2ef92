#include "store/exportar.hpp"

#include <algorithm>
#include <map>

#include <openssl/crypto.h>

#include "store/archivo_atomico.hpp"
#include "store/importacion/csv.hpp"

namespace zunvela {

namespace {

// Wipes the text of an export once written: it holds every password.
struct TextoOlvidable {
    std::string texto;
    // As a destructor this also runs when the write throws, so a failed export does not skip the
    // wipe.
    ~TextoOlvidable() { OPENSSL_cleanse(texto.data(), texto.size()); }
};

struct Celdas {
    std::vector<std::string> v;
    ~Celdas() {
        for (std::string& s : v)
            OPENSSL_cleanse(s.data(), s.size());
    }
};

const char* const ESTANDAR[] = {"name", "url", "username", "password", "note", "category", "totp"};

// Each custom field of an entry with how many fields of its name came before it in that entry.
template <class F> void por_campo(const EntradaBoveda& e, F&& f) {
    const auto c = e.find("campos");
    if (c == e.end() || !c->is_array())
        return;
    std::map<std::string, std::size_t> vistos;
    for (const Json& campo : *c) {
        const std::string nombre = texto_de(campo, "nombre");
        f(nombre, vistos[nombre]++, campo);
    }
}

// The columns after the standard ones: one per custom field name, repeated as often as one entry repeats it.
std::vector<std::string> columnas_propias(const std::vector<const EntradaBoveda*>& entradas) {
    std::vector<std::string> columnas;
    for (const EntradaBoveda* e : entradas)
        por_campo(*e, [&](const std::string& nombre, std::size_t vez, const Json&) {
            if (static_cast<std::size_t>(std::count(columnas.begin(), columnas.end(), nombre)) <= vez)
                columnas.push_back(nombre);
        });
    return columnas;
}

// The value as the cell holds it. A text file cannot carry U+0000 and no reader takes it back: it is the one
// character left out. For a spreadsheet, a cell it would take for a formula (or for one after its leading
// blank) starts with a quote mark, which the spreadsheet shows as text. The value given is wiped.
void a_celda(std::string& valor, bool hoja) {
    std::string celda;
    celda.reserve(valor.size() + 1);
    if (hoja && !valor.empty() && std::string_view("=+-@\t\r").find(valor.front()) != std::string_view::npos)
        celda += '\'';
    for (const char c : valor)
        if (c != '\0')
            celda += c;
    OPENSSL_cleanse(valor.data(), valor.size());
    valor.swap(celda);
}

std::string tabla_csv(const std::vector<const EntradaBoveda*>& entradas, char delimitador, bool hoja) {
    const std::vector<std::string> propias = columnas_propias(entradas);
    std::string salida = hoja ? "\xEF\xBB\xBF" : "";
    {
        std::vector<std::string_view> cabecera(std::begin(ESTANDAR), std::end(ESTANDAR));
        cabecera.insert(cabecera.end(), propias.begin(), propias.end());
        importacion::escribir_fila_csv(salida, cabecera, delimitador);
    }
    for (const EntradaBoveda* e : entradas) {
        Celdas fila;
        fila.v.reserve(std::size(ESTANDAR) + propias.size());
        for (const char* m : {"nombre", "url", "usuario", "password", "notas", "categoria", "totp"})
            fila.v.push_back(texto_de(*e, m));
        fila.v.resize(std::size(ESTANDAR) + propias.size());
        por_campo(*e, [&](const std::string& nombre, std::size_t vez, const Json& campo) {
            for (std::size_t k = 0; k < propias.size(); ++k)
                if (propias[k] == nombre && vez-- == 0) {
                    fila.v[std::size(ESTANDAR) + k] = texto_de(campo, "valor");
                    return;
                }
        });
        for (std::string& valor : fila.v)
            a_celda(valor, hoja);
        importacion::escribir_fila_csv(salida, std::vector<std::string_view>(fila.v.begin(), fila.v.end()),
                                       delimitador);
    }
    return salida;
}

} // namespace

std::string exportar_csv(const std::vector<const EntradaBoveda*>& entradas) {
    return tabla_csv(entradas, ',', false);
}

std::string exportar_hoja(const std::vector<const EntradaBoveda*>& entradas) {
    return tabla_csv(entradas, ';', true);
}

std::string exportar_bitwarden(const std::vector<const EntradaBoveda*>& entradas) {
    // Category name to folder id, so that entries of one category share a folder.
    std::map<std::string, std::string> carpetas;
    Json doc = Json::object();
    doc["encrypted"] = false;
    doc["folders"] = Json::array();
    doc["items"] = Json::array();
    for (const EntradaBoveda* e : entradas) {
        const std::string categoria = texto_de(*e, "categoria");
        // Stays null for an entry without a category, which then belongs to no folder.
        Json carpeta = nullptr;
        if (!categoria.empty()) {
            // The id is built from the size before the insertion, and an existing category inserts
            // nothing. Entries in Bancos, Correo, Bancos therefore get the ids ending in 1, 2 and
            // 1, and two folders are listed.
            auto [it, nueva] =
                carpetas.emplace(categoria, "zunvela-carpeta-" + std::to_string(carpetas.size() + 1));
            if (nueva)
                doc["folders"].push_back(Json{{"id", it->second}, {"name", categoria}});
            carpeta = it->second;
        }
        Json login = Json::object();
        login["uris"] = Json::array();
        if (const std::string url = texto_de(*e, "url"); !url.empty())
            login["uris"].push_back(Json{{"match", nullptr}, {"uri", url}});
        login["username"] = texto_de(*e, "usuario");
        login["password"] = texto_de(*e, "password");
        const std::string totp = texto_de(*e, "totp");
        login["totp"] = totp.empty() ? Json(nullptr) : Json(totp);
        Json campos = Json::array();
        if (const auto c = e->find("campos"); c != e->end() && c->is_array())
            for (const Json& campo : *c)
                campos.push_back(Json{
                    {"name", texto_de(campo, "nombre")}, {"value", texto_de(campo, "valor")}, {"type", 0}});
        Json item = Json::object();
        item["id"] = texto_de(*e, "id");
        item["folderId"] = carpeta;
        // The same value that the importer knows as TIPO_LOGIN, so exported items are accepted
        // when read back.
        item["type"] = 1;
        item["reprompt"] = 0;
        item["name"] = texto_de(*e, "nombre");
        const std::string notas = texto_de(*e, "notas");
        item["notes"] = notas.empty() ? Json(nullptr) : Json(notas);
        item["favorite"] = false;
        item["fields"] = std::move(campos);
        item["login"] = std::move(login);
        item["collectionIds"] = nullptr;
        doc["items"].push_back(std::move(item));
    }
    std::string texto = doc.dump(2, ' ', false);
    olvidar(doc);
    return texto;
}

void escribir_exportacion(const std::filesystem::path& ruta,
                          const std::vector<const EntradaBoveda*>& entradas, FormatoExportacion formato) {
    const TextoOlvidable t{formato == FormatoExportacion::csv            ? exportar_csv(entradas)
                           : formato == FormatoExportacion::hoja_calculo ? exportar_hoja(entradas)
                                                                         : exportar_bitwarden(entradas)};
    escribir_atomico(ruta, t.texto, Alcance::privado);
}

} // namespace zunvela
