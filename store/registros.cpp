#include "store/registros.hpp"

#include <algorithm>

#include <openssl/crypto.h>
#include <simdjson.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "crypto/secreto.hpp"
#include "store/rutas.hpp"
#include "store/sanitizador.hpp"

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

Boveda boveda_nueva() {
    Boveda b = Json::object();
    b["entradas"] = Json::array();
    b["categorias"] = CATEGORIAS_INI();
    return b;
}

std::string texto_de(const Json& objeto, std::string_view miembro) {
    return std::string(vista_de(objeto, miembro));
}

std::string_view vista_de(const Json& objeto, std::string_view miembro) {
    if (!objeto.is_object())
        return {};
    const auto it = objeto.find(miembro);
    if (it == objeto.end() || !it->is_string())
        return {};
    return it->get_ref<const std::string&>();
}

std::string texto_usuarios(const Json& usuarios) {
    Json doc = Json::object();
    doc["version"] = VERSION;
    doc["usuarios"] = usuarios;
    return doc.dump(1, ' ', false);
}

namespace {

// A text as nlohmann writes it without ensure_ascii: quotes, backslash and control characters escaped,
// everything else as is; text that is not UTF-8 is refused with nlohmann's own error.
template <typename Cadena> void escribir_texto(std::string_view s, Cadena& salida) {
    static constexpr char HEX[] = "0123456789abcdef";
    bool ascii = true;
    salida.push_back('"');
    std::size_t desde = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            ascii = false;
            continue;
        }
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        salida.append(s.data() + desde, i - desde);
        desde = i + 1;
        switch (c) {
        case '"':
            salida.append("\\\"");
            break;
        case '\\':
            salida.append("\\\\");
            break;
        case '\b':
            salida.append("\\b");
            break;
        case '\f':
            salida.append("\\f");
            break;
        case '\n':
            salida.append("\\n");
            break;
        case '\r':
            salida.append("\\r");
            break;
        case '\t':
            salida.append("\\t");
            break;
        default: {
            const char u[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 0x0f]};
            salida.append(u, sizeof u);
        }
        }
    }
    if (!ascii && !simdjson::validate_utf8(s.data(), s.size()))
        static_cast<void>(Json(std::string(s)).dump()); // throws type_error 316
    salida.append(s.data() + desde, s.size() - desde);
    salida.push_back('"');
}

template <typename Cadena> void escribir(const Json& j, Cadena& salida) {
    switch (j.type()) {
    case Json::value_t::object: {
        salida.push_back('{');
        bool primero = true;
        for (const auto& [clave, valor] : j.get_ref<const Json::object_t&>()) {
            if (!primero)
                salida.append(", ");
            primero = false;
            escribir_texto(clave.texto(), salida);
            salida.append(": ");
            escribir(valor, salida);
        }
        salida.push_back('}');
        break;
    }
    case Json::value_t::array: {
        salida.push_back('[');
        bool primero = true;
        for (const auto& valor : j.get_ref<const Json::array_t&>()) {
            if (!primero)
                salida.append(", ");
            primero = false;
            escribir(valor, salida);
        }
        salida.push_back(']');
        break;
    }
    case Json::value_t::string:
        escribir_texto(j.get_ref<const std::string&>(), salida);
        break;
    default: {
        // Numbers, true, false, null: rare in these files, and nlohmann's number forms are kept exactly.
        const std::string t = j.dump(-1, ' ', false);
        salida.append(t.data(), t.size());
    }
    }
}

} // namespace

template <typename Cadena> void texto_boveda(const Json& boveda, Cadena& salida) {
    escribir(boveda, salida);
}

template void texto_boveda<std::string>(const Json&, std::string&);
template void texto_boveda<TextoSecreto>(const Json&, TextoSecreto&);
template void texto_boveda<TextoPorTrozos>(const Json&, TextoPorTrozos&);

TextoPorTrozos::TextoPorTrozos(std::function<void(std::string_view)> entregar, std::size_t trozo)
    : entregar_(std::move(entregar))
    , trozo_(std::max<std::size_t>(trozo, 1)) {
    pieza_.reserve(trozo_);
}

void TextoPorTrozos::append(const char* s, std::size_t n) {
    while (n > 0) {
        if (pieza_.size() >= trozo_)
            vaciar();
        const std::size_t cabe = std::min(n, trozo_ - pieza_.size());
        pieza_.append(s, cabe);
        s += cabe;
        n -= cabe;
    }
}

void TextoPorTrozos::vaciar() {
    if (pieza_.empty())
        return;
    entregar_(std::string_view(pieza_.data(), pieza_.size()));
    entregado_ += pieza_.size();
    // Overwritten by the next piece; wiped by its allocator at the end.
    pieza_.clear();
}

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

void devolver_memoria_libre() noexcept {
    // Under AddressSanitizer the heap is the sanitizer's: glibc's trim then walks arenas it never set up for
    // this heap, and crashed while another thread was starting.
#if defined(__GLIBC__) && !defined(ZUNVELA_CON_ASAN)
    malloc_trim(0);
#endif
}

} // namespace zunvela
