#pragma once
// The JSON-shaped records of the data files and the exact text forms they are written in.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "crypto/secreto.hpp"
#include "store/asignador_json.hpp"
#include "store/errores.hpp"
#include "store/mapa_json.hpp"

namespace zunvela {

// Members in the order they came, each named by the one shared copy of its name; the small pieces from
// shared slabs.
using Json = nlohmann::basic_json<MapaJson, std::vector, std::string, bool, std::int64_t, std::uint64_t,
                                  double, AsignadorJson>;
using RegistroUsuario = Json;
using Boveda = Json;
using Categoria = Json;
using EntradaBoveda = Json;

inline constexpr std::string_view ROL_ADMIN = "admin";
inline constexpr std::string_view ROL_USUARIO = "usuario";

// The categories of every new vault, in order.
const Json& CATEGORIAS_INI();
Boveda boveda_nueva();

// Deeper nesting is refused when reading: the library copies and compares values recursively, and a hostile
// file nested a hundred thousand levels would exhaust the stack. The root is at depth 0. The writers refuse
// it too (ErrorAnidado), so that no file is written that could not be read again.
inline constexpr int PROFUNDIDAD_MAX_JSON = 64;
struct ErrorAnidado : ErrorVisible {
    ErrorAnidado();
};
// Parses JSON text; throws Json::exception when it is not JSON or nests deeper than PROFUNDIDAD_MAX_JSON.
Json leer_json(std::string_view texto);
// The same for a text followed by at least RELLENO_JSON readable bytes, which spares a padded copy of it.
inline constexpr std::size_t RELLENO_JSON = 64;
Json leer_json_con_relleno(std::string_view texto);
// The same for many small texts one after another: the parser's room is made once and reused.
class LectorJson {
public:
    LectorJson();
    ~LectorJson();
    LectorJson(const LectorJson&) = delete;
    LectorJson& operator=(const LectorJson&) = delete;
    Json leer_con_relleno(std::string_view texto);

private:
    struct Parser;
    std::unique_ptr<Parser> parser_;
};

// A number the library cannot hold as it was written (an integer past 64 bits, a number past the range of a
// double) is kept as its text, in a binary value of this subtype, which no JSON text gives otherwise. The
// writers put the text back as it was; it equals the same text only.
inline constexpr std::uint64_t SUBTIPO_NUMERO_LITERAL = 0x4e554d; // "NUM"
Json numero_literal(std::string_view texto);
// The text of such a number, absent for any other value.
std::optional<std::string_view> texto_de_literal(const Json& j);

// A member as text: "" when missing or not a text. Readers treat every member as possibly missing.
std::string texto_de(const Json& objeto, std::string_view miembro);
// The same as a view into the record, without copying.
std::string_view vista_de(const Json& objeto, std::string_view miembro);

// "usuarios.json": "version" then "usuarios", and "eliminados" when it holds any, one space of indentation,
// non-ASCII as is.
std::string texto_usuarios(const Json& usuarios, const Json& eliminados = Json::object());
// Any record in nlohmann's indented form (`ascii`: non-ASCII escaped), keeping the numbers kept as text.
std::string texto_sangrado(const Json& j, int sangria, bool ascii);
// The vault plaintext: one line, ", " between items and ": " after names, non-ASCII as is. Appended to
// `salida`.
template <typename Cadena> void texto_boveda(const Json& boveda, Cadena& salida);

// A text handed on in pieces of about `trozo` bytes as it is written, so that a large one is never held
// whole; the piece being filled is wiped when dropped. `vaciar` hands on what is left.
class TextoPorTrozos {
public:
    explicit TextoPorTrozos(std::function<void(std::string_view)> entregar, std::size_t trozo = 1 << 16);
    void push_back(char c) {
        if (pieza_.size() >= trozo_)
            vaciar();
        pieza_.push_back(c);
    }
    void append(const char* s, std::size_t n);
    void append(const char* s) { append(s, std::char_traits<char>::length(s)); }
    void vaciar();
    // Everything written so far.
    std::size_t size() const { return entregado_ + pieza_.size(); }

private:
    std::function<void(std::string_view)> entregar_;
    std::size_t trozo_;
    std::size_t entregado_ = 0;
    TextoSecreto pieza_;
};

// Overwrites every text inside `j` before it is dropped (the open vault holds passwords).
void olvidar(Json& j) noexcept;

// Hands the pages freed since back to the system. The C library keeps what a large vault's opening or saving
// freed for reuse, which would leave the program holding twice the vault's size.
void devolver_memoria_libre() noexcept;

} // namespace zunvela
