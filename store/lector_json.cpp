// Reading the data files' JSON in one linear pass. simdjson parses; the records are built from its tree the
// way nlohmann's own parser builds them (a repeated member name keeps its first place and takes the last
// value; integers without a sign are unsigned). Whatever simdjson refuses goes to nlohmann's parser, so that
// what it accepts and the errors it gives stay as they always were.

#include <openssl/crypto.h>
#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

namespace {

[[noreturn]] void demasiado_anidado() {
    throw Json::out_of_range::create(406, "JSON demasiado anidado", static_cast<const Json*>(nullptr));
}

// The members of one object being built. Past a few members a repeated name is found through an index, so
// that an object of a hundred thousand members is not read in quadratic time.
class Miembros {
public:
    Miembros(Json& objeto, std::size_t previstos)
        : lista_(static_cast<Json::object_t::Container&>(objeto.get_ref<Json::object_t&>())) {
        lista_.reserve(previstos);
    }

    Json& operator[](std::string_view nombre) {
        constexpr std::size_t LINEAL = 16;
        if (lista_.size() < LINEAL) {
            for (auto& [clave, valor] : lista_)
                if (clave == nombre)
                    return repetido(valor);
        } else {
            if (indice_.empty())
                for (std::size_t i = 0; i < lista_.size(); ++i)
                    indice_.emplace(lista_[i].first.texto(), i);
            const auto it = indice_.find(nombre);
            if (it != indice_.end())
                return repetido(lista_[it->second].second);
        }
        auto& miembro = lista_.emplace_back(Clave(nombre), Json());
        if (!indice_.empty())
            indice_.emplace(miembro.first.texto(), lista_.size() - 1);
        return miembro.second;
    }

private:
    static Json& repetido(Json& valor) {
        olvidar(valor);
        return valor;
    }

    Json::object_t::Container& lista_;
    // Views into the members' own names, which stay where they are while the list grows.
    std::unordered_map<std::string_view, std::size_t> indice_;
};

// simdjson refused the text: nlohmann's parser decides.
struct Rechazado {};

class DesdeSimdjson {
public:
    // How far into simdjson's string buffer the texts went, for wiping it.
    const char* fin = nullptr;

    void convertir(simdjson::dom::element e, Json& destino, int profundidad) {
        using T = simdjson::dom::element_type;
        if (profundidad > PROFUNDIDAD_MAX_JSON)
            demasiado_anidado();
        switch (e.type()) {
        case T::ARRAY: {
            const simdjson::dom::array a = e.get_array().value_unsafe();
            destino = Json::array();
            auto& lista = destino.get_ref<Json::array_t&>();
            lista.reserve(a.size());
            for (const simdjson::dom::element hijo : a)
                convertir(hijo, lista.emplace_back(), profundidad + 1);
            break;
        }
        case T::OBJECT: {
            const simdjson::dom::object o = e.get_object().value_unsafe();
            destino = Json::object();
            Miembros miembros(destino, o.size());
            for (const auto [clave, valor] : o) {
                anotar(clave);
                convertir(valor, miembros[clave], profundidad + 1);
            }
            break;
        }
        case T::STRING: {
            const std::string_view s = e.get_string().value_unsafe();
            anotar(s);
            destino = std::string(s);
            break;
        }
        case T::INT64: {
            const std::int64_t v = e.get_int64().value_unsafe();
            // nlohmann reads "-0" as a signed zero; simdjson gives no sign to tell it by.
            if (v >= 0)
                destino = static_cast<std::uint64_t>(v);
            else
                destino = v;
            break;
        }
        case T::UINT64:
            destino = e.get_uint64().value_unsafe();
            break;
        case T::DOUBLE:
            destino = e.get_double().value_unsafe();
            break;
        case T::BOOL:
            destino = e.get_bool().value_unsafe();
            break;
        case T::NULL_VALUE:
            destino = nullptr;
            break;
        default:
            throw Rechazado{};
        }
    }

private:
    void anotar(std::string_view s) {
        const char* f = s.data() + s.size() + 1; // each text is stored with a closing NUL
        if (f > fin)
            fin = f;
    }
};

// The padded copy simdjson reads from; it holds the plaintext, so it is wiped.
struct CopiaRellena {
    std::unique_ptr<char[]> datos;
    std::size_t largo;
    explicit CopiaRellena(std::string_view texto)
        : datos(new char[texto.size() + simdjson::SIMDJSON_PADDING])
        , largo(texto.size() + simdjson::SIMDJSON_PADDING) {
        if (!texto.empty())
            std::memcpy(datos.get(), texto.data(), texto.size());
        std::memset(datos.get() + texto.size(), 0, simdjson::SIMDJSON_PADDING);
    }
    ~CopiaRellena() { OPENSSL_cleanse(datos.get(), largo); }
    CopiaRellena(const CopiaRellena&) = delete;
    CopiaRellena& operator=(const CopiaRellena&) = delete;
};

static_assert(RELLENO_JSON >= simdjson::SIMDJSON_PADDING);

// `relleno`: the text is followed by RELLENO_JSON readable bytes and is read where it is.
bool con_simdjson(std::string_view texto, Json& resultado, bool relleno, simdjson::dom::parser& parser) {
    std::optional<CopiaRellena> copia;
    if (!relleno)
        copia.emplace(texto);
    DesdeSimdjson conversion;
    struct Limpieza {
        simdjson::dom::parser& parser;
        DesdeSimdjson& conversion;
        std::size_t largo;
        bool completa = false;
        ~Limpieza() {
            // The texts were unescaped into the parser's own buffer, which a reused parser keeps. Converted
            // whole, they end at `fin`; otherwise as far as simdjson's own bound for the text (the document's
            // buffer is sized by the same bound for its capacity).
            const char* inicio = reinterpret_cast<const char*>(parser.doc.string_buf.get());
            if (!inicio)
                return;
            std::size_t n = conversion.fin > inicio ? static_cast<std::size_t>(conversion.fin - inicio) : 0;
            if (!completa)
                n = std::max(n, std::min(5 * largo / 3, 5 * parser.doc.capacity() / 3) +
                                    simdjson::SIMDJSON_PADDING);
            if (n > 0)
                OPENSSL_cleanse(parser.doc.string_buf.get(), n);
        }
    } limpieza{parser, conversion, texto.size()};
    simdjson::dom::element raiz;
    const char* datos = copia ? copia->datos.get() : texto.data();
    if (parser.parse(datos, texto.size(), false).get(raiz) != simdjson::SUCCESS)
        return false;
    try {
        conversion.convertir(raiz, resultado, 0);
    } catch (const Rechazado&) {
        olvidar(resultado);
        resultado = Json();
        return false;
    }
    limpieza.completa = true;
    return true;
}

// A number the library cannot hold as written, by its place among the text's numbers.
struct Literal {
    std::size_t numero;
    std::size_t desde;
    std::string texto;
};

// An integer past 64 bits, which nlohmann would turn into a double, or a number past a double's range,
// which it would refuse.
bool no_cabe(std::string_view numero, bool entero) {
    const char* fin = numero.data() + numero.size();
    if (entero) {
        std::int64_t con_signo = 0;
        std::uint64_t sin_signo = 0;
        const auto r = numero.front() == '-' ? std::from_chars(numero.data(), fin, con_signo)
                                             : std::from_chars(numero.data(), fin, sin_signo);
        return r.ec == std::errc::result_out_of_range;
    }
    const std::string copia(numero);
    return std::isinf(std::strtod(copia.c_str(), nullptr));
}

bool digito(char c) {
    return c >= '0' && c <= '9';
}

// Where the number that starts at `i` ends, by JSON's grammar and followed by what may follow a value; npos
// when it is no such number (nlohmann then refuses the text).
std::size_t fin_de_numero(std::string_view t, std::size_t i, bool& entero) {
    std::size_t k = i;
    entero = true;
    if (t[k] == '-')
        ++k;
    if (k < t.size() && t[k] == '0')
        ++k;
    else if (k < t.size() && digito(t[k]))
        while (k < t.size() && digito(t[k]))
            ++k;
    else
        return std::string_view::npos;
    if (k < t.size() && t[k] == '.') {
        entero = false;
        if (++k >= t.size() || !digito(t[k]))
            return std::string_view::npos;
        while (k < t.size() && digito(t[k]))
            ++k;
    }
    if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
        entero = false;
        if (++k < t.size() && (t[k] == '+' || t[k] == '-'))
            ++k;
        if (k >= t.size() || !digito(t[k]))
            return std::string_view::npos;
        while (k < t.size() && digito(t[k]))
            ++k;
    }
    if (k < t.size() && std::string_view(" \t\r\n,]}").find(t[k]) == std::string_view::npos)
        return std::string_view::npos;
    return k;
}

// The numbers of the text that cannot be held, in order; outside texts every digit belongs to a number.
std::vector<Literal> literales(std::string_view t) {
    std::vector<Literal> r;
    std::size_t numero = 0;
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '"') {
            for (++i; i < t.size() && t[i] != '"'; ++i)
                if (t[i] == '\\')
                    ++i;
            ++i;
        } else if (c == '-' || digito(c)) {
            bool entero = true;
            const std::size_t fin = fin_de_numero(t, i, entero);
            if (fin == std::string_view::npos)
                return r;
            if (no_cabe(t.substr(i, fin - i), entero))
                r.push_back({numero, i, std::string(t.substr(i, fin - i))});
            ++numero;
            i = fin;
        } else {
            ++i;
        }
    }
    return r;
}

// nlohmann's events into records, built as above, with the depth counted as the events come. The numbers
// in `literales` were blanked out of the text ("0" and spaces); they are put back as their text.
class DesdeNlohmann {
public:
    DesdeNlohmann(Json& raiz, std::vector<Literal> literales)
        : raiz_(raiz)
        , literales_(std::move(literales)) {}

    bool null() { return colocar(nullptr); }
    bool boolean(bool v) { return colocar(v); }
    bool number_integer(Json::number_integer_t v) { return numero(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return numero(v); }
    bool number_float(Json::number_float_t v, const std::string&) { return numero(v); }
    bool string(std::string& v) { return colocar(std::move(v)); }
    bool binary(Json::binary_t& v) { return colocar(Json::binary(std::move(v))); }
    bool start_object(std::size_t n) {
        Json& j = lugar();
        j = Json::object();
        abiertos_.push_back({&j, std::make_unique<Miembros>(j, n == static_cast<std::size_t>(-1) ? 0 : n)});
        return true;
    }
    bool key(std::string& k) {
        if (abiertos_.size() > static_cast<std::size_t>(PROFUNDIDAD_MAX_JSON))
            demasiado_anidado();
        abiertos_.back().siguiente = &(*abiertos_.back().miembros)[k];
        return true;
    }
    bool end_object() {
        abiertos_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        Json& j = lugar();
        j = Json::array();
        abiertos_.push_back({&j, nullptr});
        return true;
    }
    bool end_array() {
        abiertos_.pop_back();
        return true;
    }
    template <class Excepcion> bool parse_error(std::size_t, const std::string&, const Excepcion& ex) {
        throw ex;
    }

private:
    struct Abierto {
        Json* valor;
        std::unique_ptr<Miembros> miembros; // objects only
        Json* siguiente = nullptr;
    };

    // Where the next value goes; it is enclosed by as many containers as are open.
    Json& lugar() {
        if (abiertos_.size() > static_cast<std::size_t>(PROFUNDIDAD_MAX_JSON))
            demasiado_anidado();
        if (abiertos_.empty())
            return raiz_;
        Abierto& a = abiertos_.back();
        if (a.miembros)
            return *a.siguiente;
        return a.valor->get_ref<Json::array_t&>().emplace_back();
    }
    template <typename V> bool colocar(V&& v) {
        lugar() = Json(std::forward<V>(v));
        return true;
    }
    template <typename V> bool numero(V v) {
        if (siguiente_ < literales_.size() && literales_[siguiente_].numero == numeros_++)
            return colocar(numero_literal(literales_[siguiente_++].texto));
        return colocar(v);
    }

    Json& raiz_;
    std::vector<Abierto> abiertos_;
    std::vector<Literal> literales_;
    std::size_t siguiente_ = 0;
    std::size_t numeros_ = 0;
};

// nlohmann's parser over the text, with the numbers it cannot hold blanked out of a wiped copy.
void con_nlohmann(std::string_view texto, Json& resultado) {
    std::vector<Literal> lista = literales(texto);
    if (lista.empty()) {
        DesdeNlohmann constructor(resultado, {});
        Json::sax_parse(texto.begin(), texto.end(), &constructor);
        return;
    }
    // Of the same length, so that nlohmann's errors name the same places.
    TextoSecreto copia(texto.begin(), texto.end());
    for (const Literal& l : lista) {
        copia[l.desde] = '0';
        std::fill_n(copia.begin() + static_cast<std::ptrdiff_t>(l.desde + 1), l.texto.size() - 1, ' ');
    }
    DesdeNlohmann constructor(resultado, std::move(lista));
    Json::sax_parse(copia.begin(), copia.end(), &constructor);
}

Json leer(std::string_view texto, bool relleno, simdjson::dom::parser& parser) {
    Json resultado;
    try {
        if (con_simdjson(texto, resultado, relleno, parser))
            return resultado;
        // A parser that failed (for want of memory, say) may be left unfit for the next text.
        parser = simdjson::dom::parser();
        con_nlohmann(texto, resultado);
    } catch (...) {
        olvidar(resultado);
        throw;
    }
    return resultado;
}

} // namespace

Json leer_json(std::string_view texto) {
    simdjson::dom::parser parser;
    return leer(texto, false, parser);
}

Json leer_json_con_relleno(std::string_view texto) {
    simdjson::dom::parser parser;
    return leer(texto, true, parser);
}

struct LectorJson::Parser : simdjson::dom::parser {};

LectorJson::LectorJson()
    : parser_(std::make_unique<Parser>()) {}

LectorJson::~LectorJson() = default;

Json LectorJson::leer_con_relleno(std::string_view texto) {
    return leer(texto, true, *parser_);
}

} // namespace zunvela
