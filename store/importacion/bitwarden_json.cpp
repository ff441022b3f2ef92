#include "store/importacion/bitwarden_json.hpp"

#include <algorithm>
#include <map>

#include "crypto/texto.hpp"
#include "store/importacion/formatos.hpp"
#include "store/registros.hpp"

namespace zunvela::importacion {

namespace {

constexpr int TIPO_LOGIN = 1;
constexpr int TIPO_NOTA = 2;

int linea_de(std::string_view texto, std::size_t byte) {
    byte = std::min(byte, texto.size());
    return 1 + static_cast<int>(
                   std::count(texto.begin(), texto.begin() + static_cast<std::ptrdiff_t>(byte), '\n'));
}

// A member as text whatever JSON type it has (numbers and booleans as written).
std::string como_texto(const Json& o, std::string_view miembro) {
    if (!o.is_object())
        return {};
    const auto it = o.find(miembro);
    if (it == o.end() || it->is_null())
        return {};
    if (it->is_string())
        return it->get<std::string>();
    if (it->is_primitive())
        return it->dump();
    return {};
}

// The whole trimmed name has to match, in any letter case; "password antigua" stays an ordinary
// field.
bool es_password(const std::string& nombre) {
    const std::string n = texto::minusculas(texto::recortar(nombre));
    return n == "password" || n == "contraseña" || n == "contrasena" || n == "clave";
}

} // namespace

std::vector<Fila> leer_bitwarden_json(std::string_view texto) {
    Json doc;
    try {
        doc = leer_json(texto);
    } catch (const Json::parse_error& e) {
        throw ErrorImportacion("El archivo JSON no es válido (línea " +
                               std::to_string(linea_de(texto, e.byte)) + ")");
    } catch (const Json::exception&) {
        throw ErrorImportacion("El archivo JSON no es válido");
    }
    if (!doc.is_object())
        throw ErrorImportacion("Este JSON no es una exportación de Bitwarden");
    const auto cifrada = doc.find("encrypted");
    if ((cifrada != doc.end() && cifrada->is_boolean() && cifrada->get<bool>()) ||
        doc.contains("passwordProtected") || doc.contains("encKeyValidation_DO_NOT_EDIT"))
        throw ErrorImportacion("Esta exportación está cifrada: expórtala sin cifrar");
    const auto items = doc.find("items");
    if (items == doc.end() || !items->is_array())
        throw ErrorImportacion("Este JSON no es una exportación de Bitwarden");

    exigir_filas(items->size());

    std::map<std::string, std::string> carpetas;
    if (const auto f = doc.find("folders"); f != doc.end() && f->is_array())
        for (const Json& c : *f)
            carpetas[como_texto(c, "id")] = como_texto(c, "name");

    std::vector<Fila> filas;
    filas.reserve(items->size());
    int n = 0;
    for (const Json& it : *items) {
        Fila fila;
        fila.linea = ++n;
        if (!it.is_object()) {
            fila.rechazo = "no es un elemento de Bitwarden";
            filas.push_back(std::move(fila));
            continue;
        }
        const auto tipo = it.find("type");
        const int t = tipo != it.end() && tipo->is_number_integer() ? tipo->get<int>() : 0;
        fila.nombre = como_texto(it, "name");
        fila.notas = como_texto(it, "notes");
        if (const auto c = carpetas.find(como_texto(it, "folderId")); c != carpetas.end())
            fila.grupo = c->second;
        fila.creado = fecha_iso(como_texto(it, "creationDate"));
        fila.modificado = fecha_iso(como_texto(it, "revisionDate"));
        if (const auto login = it.find("login"); login != it.end() && login->is_object()) {
            fila.usuario = como_texto(*login, "username");
            fila.password = como_texto(*login, "password");
            fila.totp = como_texto(*login, "totp");
            if (const auto uris = login->find("uris"); uris != login->end() && uris->is_array()) {
                int u = 0;
                for (const Json& uri : *uris) {
                    const std::string valor = como_texto(uri, "uri");
                    if (u++ == 0)
                        fila.url = valor;
                    else if (!valor.empty())
                        fila.campos.emplace_back("URL " + std::to_string(u), valor);
                }
            }
        }
        if (const auto campos = it.find("fields"); campos != it.end() && campos->is_array())
            for (const Json& c : *campos) {
                std::string nombre = como_texto(c, "name");
                std::string valor = como_texto(c, "value");
                // A secure note's password lives in a custom field.
                if (t == TIPO_NOTA && fila.password.empty() && es_password(nombre))
                    fila.password = std::move(valor);
                else
                    fila.campos.emplace_back(std::move(nombre), std::move(valor));
            }
        if (t != TIPO_LOGIN && t != TIPO_NOTA)
            fila.rechazo = "no es un inicio de sesión";
        filas.push_back(std::move(fila));
    }
    return filas;
}

} // namespace zunvela::importacion
