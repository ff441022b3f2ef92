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

// Built on the first call and shared by reference from then on. `boveda_nueva` copies it, so a
// vault can change its own list without touching this one.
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

// The view points into the string held by the record: it ends when that member is changed or the
// record goes. `texto_de` is the copying form for texts that must last longer.
std::string_view vista_de(const Json& objeto, std::string_view miembro) {
    if (!objeto.is_object())
        return {};
    const auto it = objeto.find(miembro);
    if (it == objeto.end() || !it->is_string())
        return {};
    return it->get_ref<const std::string&>();
}

ErrorAnidado::ErrorAnidado()
    : ErrorVisible("No se ha guardado el cambio: dejaría datos anidados a más de " +
                   std::to_string(PROFUNDIDAD_MAX_JSON) +
                   " niveles, y el archivo no se podría volver a abrir.") {}

Json numero_literal(std::string_view texto) {
    return Json::binary(Json::binary_t::container_type(texto.begin(), texto.end()), SUBTIPO_NUMERO_LITERAL);
}

std::optional<std::string_view> texto_de_literal(const Json& j) {
    if (!j.is_binary())
        return std::nullopt;
    const Json::binary_t& b = j.get_binary();
    if (!b.has_subtype() || b.subtype() != SUBTIPO_NUMERO_LITERAL)
        return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
}

namespace {

constexpr char HEX[] = "0123456789abcdef";

template <typename Cadena> void escape_u(unsigned codigo, Cadena& salida) {
    const char u[] = {'\\',
                      'u',
                      HEX[(codigo >> 12) & 0x0f],
                      HEX[(codigo >> 8) & 0x0f],
                      HEX[(codigo >> 4) & 0x0f],
                      HEX[codigo & 0x0f]};
    salida.append(u, sizeof u);
}

// Non-ASCII escaped as nlohmann's ensure_ascii does: \u and four lower-case digits, a surrogate pair past
// the first plane. The text is valid UTF-8.
template <typename Cadena> void escribir_no_ascii(std::string_view s, std::size_t& i, Cadena& salida) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t largo = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
    unsigned codigo = c & (largo == 4 ? 0x07u : largo == 3 ? 0x0fu : 0x1fu);
    for (std::size_t k = 1; k < largo; ++k)
        codigo = (codigo << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3fu);
    i += largo - 1;
    if (codigo <= 0xffff) {
        escape_u(codigo, salida);
        return;
    }
    escape_u(0xd7c0 + (codigo >> 10), salida);
    escape_u(0xdc00 + (codigo & 0x3ff), salida);
}

// Text that is not UTF-8 is refused with nlohmann's own error.
void validar_utf8(std::string_view s) {
    if (!simdjson::validate_utf8(s.data(), s.size()))
        static_cast<void>(Json(std::string(s)).dump()); // throws type_error 316
}

// A text as nlohmann writes it: quotes, backslash and control characters escaped, and with ASCII also
// DEL and everything past ASCII.
template <bool ASCII, typename Cadena> void escribir_texto(std::string_view s, Cadena& salida) {
    bool no_ascii = false, validado = false;
    salida.push_back('"');
    std::size_t desde = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            no_ascii = true;
            if constexpr (!ASCII)
                continue;
            if (!validado)
                validar_utf8(s);
            validado = true;
        } else if (c >= 0x20 && c != '"' && c != '\\' && (!ASCII || c != 0x7f)) {
            continue;
        }
        salida.append(s.data() + desde, i - desde);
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
        default:
            if (c >= 0x80)
                escribir_no_ascii(s, i, salida);
            else
                escape_u(c, salida);
        }
        desde = i + 1;
    }
    if (no_ascii && !validado)
        validar_utf8(s);
    salida.append(s.data() + desde, s.size() - desde);
    salida.push_back('"');
}

// The records' text. `sangria` < 0: one line, ", " between items and ": " after names; otherwise nlohmann's
// indented form. Whatever the reader would refuse is refused here first.
template <typename Cadena, bool ASCII> class Escritor {
public:
    Escritor(Cadena& salida, int sangria)
        : salida_(salida)
        , sangria_(sangria) {}

    void valor(const Json& j, int profundidad) {
        if (profundidad > PROFUNDIDAD_MAX_JSON)
            throw ErrorAnidado();
        switch (j.type()) {
        case Json::value_t::object: {
            const auto& miembros = j.get_ref<const Json::object_t&>();
            if (miembros.empty()) {
                salida_.append("{}");
                break;
            }
            salida_.push_back('{');
            bool primero = true;
            for (const auto& [clave, v] : miembros) {
                separar(primero, profundidad + 1);
                escribir_texto<ASCII>(clave.texto(), salida_);
                salida_.append(": ");
                valor(v, profundidad + 1);
            }
            cerrar(profundidad, '}');
            break;
        }
        case Json::value_t::array: {
            const auto& lista = j.get_ref<const Json::array_t&>();
            if (lista.empty()) {
                salida_.append("[]");
                break;
            }
            salida_.push_back('[');
            bool primero = true;
            for (const auto& v : lista) {
                separar(primero, profundidad + 1);
                valor(v, profundidad + 1);
            }
            cerrar(profundidad, ']');
            break;
        }
        case Json::value_t::string:
            escribir_texto<ASCII>(j.get_ref<const std::string&>(), salida_);
            break;
        default: {
            if (const auto literal = texto_de_literal(j)) {
                salida_.append(literal->data(), literal->size());
                break;
            }
            // Numbers, true, false, null: rare in these files, and nlohmann's number forms are kept exactly.
            const std::string t = j.dump(-1, ' ', ASCII);
            salida_.append(t.data(), t.size());
        }
        }
    }

private:
    void separar(bool& primero, int nivel) {
        if (sangria_ < 0) {
            if (!primero)
                salida_.append(", ");
        } else {
            if (!primero)
                salida_.push_back(',');
            salida_.push_back('\n');
            sangrar(nivel);
        }
        primero = false;
    }
    void cerrar(int nivel, char c) {
        if (sangria_ >= 0) {
            salida_.push_back('\n');
            sangrar(nivel);
        }
        salida_.push_back(c);
    }
    void sangrar(int nivel) {
        for (int i = 0; i < nivel * sangria_; ++i)
            salida_.push_back(' ');
    }

    Cadena& salida_;
    int sangria_;
};

} // namespace

std::string texto_sangrado(const Json& j, int sangria, bool ascii) {
    std::string salida;
    if (ascii)
        Escritor<std::string, true>(salida, std::max(sangria, 0)).valor(j, 0);
    else
        Escritor<std::string, false>(salida, std::max(sangria, 0)).valor(j, 0);
    return salida;
}

std::string texto_usuarios(const Json& usuarios, const Json& eliminados) {
    Json doc = Json::object();
    doc["version"] = VERSION;
    doc["usuarios"] = usuarios;
    if (eliminados.is_object() && !eliminados.empty())
        doc["eliminados"] = eliminados;
    return texto_sangrado(doc, 1, false);
}

template <typename Cadena> void texto_boveda(const Json& boveda, Cadena& salida) {
    Escritor<Cadena, false>(salida, -1).valor(boveda, 0);
}

// The template's body is in this unit, so other units can link just the outputs instantiated here;
// a new output type needs its own line.
template void texto_boveda<std::string>(const Json&, std::string&);
template void texto_boveda<TextoSecreto>(const Json&, TextoSecreto&);
template void texto_boveda<TextoPorTrozos>(const Json&, TextoPorTrozos&);

// A piece size of 0 is raised to 1: with 0, `append` would find room for no bytes and loop for
// ever.
TextoPorTrozos::TextoPorTrozos(std::function<void(std::string_view)> entregar, std::size_t trozo)
    : entregar_(std::move(entregar))
    , trozo_(std::max<std::size_t>(trozo, 1)) {
    pieza_.reserve(trozo_);
}

// A full piece is handed on only when more bytes come. With pieces of 4 and 3 bytes held,
// appending 6 takes 1, hands on 4, takes 4, hands on 4 and keeps the last 1.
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
    // The view is good only during the call, as the piece is then cleared and refilled. If the
    // callback throws, the piece and the count stay as they were.
    entregar_(std::string_view(pieza_.data(), pieza_.size()));
    entregado_ += pieza_.size();
    // Overwritten by the next piece; wiped by its allocator at the end.
    pieza_.clear();
}

// Goes down through arrays and objects. Of an object only the values are overwritten, not the
// member names; texts keep their length, and numbers and booleans are left alone.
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
