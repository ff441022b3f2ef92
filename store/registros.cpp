#include "store/registros.hpp"

#include <openssl/crypto.h>

#include "app/carpeta_datos.hpp"
#include "crypto/secreto.hpp"

namespace zunvela {

const Json& CATEGORIAS_INI() {
    static const Json lista = [] {
        Json l = Json::array();
        for (const auto& [nombre, color] : {std::pair{"Bancos", "#3FA97C"},
                                            {"Email", "#56A6C2"},
                                            {"Redes sociales", "#D97BA1"},
                                            {"Proveedores", "#D9A441"},
                                            {"Software", "#9B7EDE"},
                                            {"Administración", "#C96B5E"},
                                            {"Otros", "#8DA3B5"}})
            l.push_back(Json{{"nombre", nombre}, {"color", color}});
        return l;
    }();
    return lista;
}

Json leer_json(std::string_view texto) {
    const Json::parser_callback_t limite = [](int profundidad, Json::parse_event_t, Json&) {
        if (profundidad > PROFUNDIDAD_MAX_JSON)
            throw Json::out_of_range::create(406, "JSON demasiado anidado",
                                             static_cast<const Json*>(nullptr));
        return true;
    };
    return Json::parse(texto.begin(), texto.end(), limite);
}

Boveda boveda_nueva() {
    Boveda b = Json::object();
    b["entradas"] = Json::array();
    b["categorias"] = CATEGORIAS_INI();
    return b;
}

std::string texto_de(const Json& objeto, std::string_view miembro) {
    if (!objeto.is_object())
        return {};
    const auto it = objeto.find(miembro);
    if (it == objeto.end() || !it->is_string())
        return {};
    return it->get<std::string>();
}

std::string texto_usuarios(const Json& usuarios) {
    Json doc = Json::object();
    doc["version"] = VERSION;
    doc["usuarios"] = usuarios;
    return doc.dump(1, ' ', false);
}

namespace {

template <typename Cadena> void escribir_primitivo(const Json& j, Cadena& salida) {
    // The library escapes strings; the temporary may hold a password, so it is wiped.
    std::string t = j.dump(-1, ' ', false);
    salida.append(t.data(), t.size());
    borrar(t);
}

template <typename Cadena> void escribir(const Json& j, Cadena& salida) {
    if (j.is_object()) {
        salida.push_back('{');
        bool primero = true;
        for (const auto& [clave, valor] : j.items()) {
            if (!primero)
                salida.append(", ");
            primero = false;
            escribir_primitivo(Json(clave), salida);
            salida.append(": ");
            escribir(valor, salida);
        }
        salida.push_back('}');
    } else if (j.is_array()) {
        salida.push_back('[');
        bool primero = true;
        for (const auto& valor : j) {
            if (!primero)
                salida.append(", ");
            primero = false;
            escribir(valor, salida);
        }
        salida.push_back(']');
    } else {
        escribir_primitivo(j, salida);
    }
}

} // namespace

template <typename Cadena> void texto_boveda(const Json& boveda, Cadena& salida) {
    escribir(boveda, salida);
}

template void texto_boveda<std::string>(const Json&, std::string&);
template void texto_boveda<TextoSecreto>(const Json&, TextoSecreto&);

void olvidar(Json& j) noexcept {
    if (j.is_string()) {
        auto& s = j.get_ref<std::string&>();
        if (!s.empty())
            OPENSSL_cleanse(s.data(), s.size());
    } else if (j.is_structured()) {
        for (auto& v : j)
            olvidar(v);
    }
}

} // namespace zunvela
