/*
 * Turns vault entries into clear text, either a CSV table or a Bitwarden JSON document, and puts
 * that text on disk. escribir_exportacion picks the builder by format, holds the result in an
 * object that wipes it, and passes it to the atomic writer. Both builders read the stored Spanish
 * field names through texto_de, write the English names of the target format, and keep the entries
 * in the order given.
 */
#include "store/exportar.hpp"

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

} // namespace

std::string exportar_csv(const std::vector<const EntradaBoveda*>& entradas) {
    std::string salida;
    importacion::escribir_fila_csv(salida,
                                   {"name", "url", "username", "password", "note", "category", "totp"});
    for (const EntradaBoveda* e : entradas) {
        // escribir_fila_csv takes views, so the texts need an owner that lives through the call.
        // The order must match the header row above, because nothing else ties a value to its
        // column.
        const std::string m[] = {texto_de(*e, "nombre"),   texto_de(*e, "url"),   texto_de(*e, "usuario"),
                                 texto_de(*e, "password"), texto_de(*e, "notas"), texto_de(*e, "categoria"),
                                 texto_de(*e, "totp")};
        importacion::escribir_fila_csv(salida, {m[0], m[1], m[2], m[3], m[4], m[5], m[6]});
        for (const std::string& s : m)
            OPENSSL_cleanse(const_cast<char*>(s.data()), s.size());
    }
    return salida;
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
    const TextoOlvidable t{formato == FormatoExportacion::csv ? exportar_csv(entradas)
                                                              : exportar_bitwarden(entradas)};
    escribir_atomico(ruta, t.texto, Alcance::privado);
}

} // namespace zunvela
