// The records' objects against nlohmann's ordered_map, which held them before, and their shared member names
// across documents and threads.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "store/registros.hpp"

namespace zunvela {
namespace {

using Referencia = nlohmann::ordered_json;

// On a 64-bit platform nlohmann's value takes 16 bytes, which leaves 8 for the name: room for a
// pointer, not for a std::string. A larger member would make each record grow.
static_assert(sizeof(Json::object_t::value_type) == 24);

// What an operation gave back, as text, so that ours and the reference's compare.
template <class J> std::string resultado(const J& j) {
    return j.dump();
}
// J can't be deduced from the argument, so callers name it. Only the error's id is kept, not its
// message; nlohmann's out_of_range doesn't derive from the std one, hence the two handlers.
template <class J> std::string excepcion(const std::function<std::string()>& f) {
    try {
        return f();
    } catch (const typename J::exception& e) {
        return "error " + std::to_string(e.id);
    } catch (const std::out_of_range&) {
        return "out_of_range";
    }
}

// One generic lambda fills both functions: caso() stores it twice, and each std::function
// instantiates it for its own document type. Both sides thus run the same source.
struct Caso {
    const char* nombre;
    std::function<std::string(Json&)> nuestro;
    std::function<std::string(Referencia&)> referencia;
};
template <class F> Caso caso(const char* nombre, F f) {
    return {nombre, f, f};
}

// The names are deliberately not sorted, "b" before "a", so a container that sorted them would
// show in the dumps.
const char* const INICIAL =
    R"({"b": 1, "a": {"x": [1, 2, {"y": null}]}, "c": "texto", "d": true, "e": 2.5, "f": -3, "g": {}})";

TEST(MapaJson, CadaOperacionComoOrderedMap) {
    const std::vector<Caso> casos = {
        caso("[] nuevo y existente",
             [](auto& j) {
                 // "z" is new and goes to the end, while "b" keeps its first place and takes the
                 // new value.
                 j["z"] = 9;
                 j["b"] = "otro";
                 return resultado(j["a"]["x"]);
             }),
        caso("[] const y at",
             [](auto& j) {
                 const auto& c = j;
                 using J = std::decay_t<decltype(j)>;
                 // The missing name is asked for once through the const reference and once through
                 // the mutable one, with a literal and with a std::string.
                 return c["c"].dump() + c.at("a").dump() + excepcion<J>([&] { return c.at("no").dump(); }) +
                        excepcion<J>([&] { return j.at(std::string("no")).dump(); });
             }),
        caso("find, count, contains con cada tipo de nombre",
             [](auto& j) {
                 const std::string s = "c";
                 const std::string_view v = "e";
                 std::string r;
                 // The same lookup is made with a std::string, a string_view and a literal, since
                 // each may select a different overload.
                 r += j.find(s).value().dump() + j.find(v).value().dump() + j.find("d").value().dump();
                 r += std::to_string(j.find("no") == j.end());
                 r += std::to_string(j.count("a")) + std::to_string(j.count(v)) +
                      std::to_string(j.count("no"));
                 r += std::to_string(j.contains(s)) + std::to_string(j.contains("no"));
                 const auto& c = j;
                 r += c.find("f").key() + c.find(v).value().dump();
                 return r;
             }),
        caso("erase por nombre, por posición y por tramo",
             [](auto& j) {
                 // From b a c d e f g, this drops "c" and finds no "no", giving "10". Erasing "a"
                 // returns the position of "d"; the range from 1 to 3 then takes "d" and "e" and
                 // returns "f". The empty range removes nothing, so b f g remain. Each position is
                 // taken anew after the erase before it.
                 std::string r = std::to_string(j.erase("c")) + std::to_string(j.erase(std::string("no")));
                 const auto it = j.erase(j.find("a"));
                 r += it.key();
                 const auto tramo = j.erase(std::next(j.begin()), std::next(j.begin(), 3));
                 r += tramo == j.end() ? "fin" : tramo.key();
                 j.erase(j.begin(), j.begin());
                 return r + j.dump();
             }),
        caso("emplace guarda el primer sitio",
             [](auto& j) {
                 const auto [it, nuevo] = j.emplace("b", 7);
                 const auto [it2, nuevo2] = j.emplace("h", 8);
                 return it.key() + it.value().dump() + std::to_string(nuevo) + it2.key() +
                        std::to_string(nuevo2);
             }),
        caso("insert de un tramo, update, push_back y +=",
             [](auto& j) {
                 using J = std::decay_t<decltype(j)>;
                 const J otro = J::parse(R"({"c": 0, "n": 1, "m": {"q": 2}})");
                 // insert leaves a name that is already there alone, so "c" stays "texto" and only
                 // "n" and "m" are added.
                 j.insert(otro.begin(), otro.end());
                 // The true merges objects instead of replacing them: "a" keeps "x" and gains "w".
                 j.update(J::parse(R"({"a": {"w": 1}, "p": 3})"), true);
                 j.push_back({"r", 4});
                 // As with insert, the existing "b" keeps its 1.
                 j.push_back(typename J::object_t::value_type("b", 5));
                 j += {"s", 6};
                 // There is nothing to hand back, as the whole effect shows in the final dump that
                 // the loop below compares.
                 return std::string();
             }),
        caso("clear, size y empty",
             [](auto& j) {
                 // This gives "7011": seven members, not empty, "g" empty, room for more. clear()
                 // leaves "a" an object with no members, which adds the last 0.
                 std::string r = std::to_string(j.size()) + std::to_string(j.empty()) +
                                 std::to_string(j["g"].empty()) + std::to_string(j.max_size() > 0);
                 j["a"].clear();
                 return r + std::to_string(j["a"].size());
             }),
        caso("recorrido y valores cambiados por iterador",
             [](auto& j) {
                 std::string r;
                 // Replacing values during the walk is allowed because no member is added or
                 // removed. "b", "e" and "f" are the numbers, and each becomes its own name as
                 // text.
                 for (auto it = j.begin(); it != j.end(); ++it)
                     if (it->is_number())
                         *it = it.key();
                 for (const auto& [clave, valor] : std::as_const(j).items())
                     r += clave + "=" + valor.dump() + ";";
                 for (auto& [clave, valor] :
                      j.template get_ref<typename std::decay_t<decltype(j)>::object_t&>())
                     r += std::string(clave) + valor.type_name();
                 return r;
             }),
        caso("== y < entre documentos",
             [](auto& j) {
                 using J = std::decay_t<decltype(j)>;
                 const J otro = J::parse(R"({"b": 1, "a": 2})");
                 const J igual = j;
                 const J reordenado = J::parse(R"({"a": {"x": [1, 2, {"y": null}]}, "b": 1})");
                 const J menor = J::parse(R"({"b": 1, "a": {"x": [1, 2, {"y": false}]}})");
                 std::string r;
                 // Each document adds four digits. For menor they are 0101: the first difference
                 // is null against false, and nlohmann orders null before booleans, so j is the
                 // smaller one.
                 for (const J* o : {&otro, &igual, &reordenado, &menor})
                     r += std::to_string(j == *o) + std::to_string(j < *o) + std::to_string(*o < j) +
                          std::to_string(j != *o);
                 return r;
             }),
        caso("copia, traslado y construcción de un tramo",
             [](auto& j) {
                 using J = std::decay_t<decltype(j)>;
                 // The new member goes into the moved copy only; the final dump of j would show it
                 // if the two still shared their members.
                 J copia = j;
                 J trasladado = std::move(copia);
                 trasladado["nuevo"] = 1;
                 const J tramo(j.begin(), j.end());
                 const typename J::object_t objeto(j.template get_ref<typename J::object_t&>().begin(),
                                                   j.template get_ref<typename J::object_t&>().end());
                 // A list of pairs keeps the first value of a repeated name, giving {"k":1,"l":3},
                 // unlike the parser, which keeps the last. The std::map below arrives sorted, "t"
                 // before "u".
                 const J lista = {{"k", 1}, {"k", 2}, {"l", 3}};
                 const std::map<std::string, int> mapa = {{"u", 1}, {"t", 2}};
                 const J desde_mapa = mapa;
                 return trasladado.dump() + tramo.dump() + J(objeto).dump() + lista.dump() +
                        desde_mapa.dump() +
                        std::to_string(desde_mapa.template get<std::map<std::string, int>>().size());
             }),
        caso("value, punteros, diff, patch",
             [](auto& j) {
                 using J = std::decay_t<decltype(j)>;
                 const J otro = J::parse(R"({"b": 2, "a": {"x": [1]}, "nuevo": [true]})");
                 const J parche = J::diff(j, otro);
                 // patch returns a new document and leaves j alone. merge_patch changes j itself,
                 // so it has to come after the texts are taken; its null removes "c".
                 std::string r = j.value("c", std::string("?")) + j.value("no", std::string("?")) +
                                 j["/a/x/2/y"_json_pointer].dump() + parche.dump() + j.patch(parche).dump();
                 j.merge_patch(J::parse(R"({"c": null, "a": {"x": 1}})"));
                 return r;
             }),
    };
    for (const Caso& c : casos) {
        // Each case starts from new documents. The returned texts are compared first, then the
        // documents, so a change that the result doesn't mention is still caught.
        Json nuestro = Json::parse(INICIAL);
        Referencia referencia = Referencia::parse(INICIAL);
        EXPECT_EQ(c.nuestro(nuestro), c.referencia(referencia)) << c.nombre;
        EXPECT_EQ(nuestro.dump(), referencia.dump()) << c.nombre;
    }
}

// The names this thread holds only for reuse are let go, so that what remains is what documents hold.
std::size_t vivas() {
    // Forgetting comes before counting, or names kept for reuse would blur the exact differences
    // that the tests expect.
    olvidar_claves_recientes();
    return claves_vivas();
}

const std::string& nombre_del_primero(const Json& j) {
    // The reference lets a test compare addresses, which shows one shared string and not merely
    // equal text. The object must have a member, and the reference lasts only while something
    // holds the name.
    return j.get_ref<const Json::object_t&>().begin()->first;
}

TEST(MapaJson, UnNombreSeCompartePorDocumentosEHilosYSeLiberaConElUltimo) {
    const std::size_t antes = vivas();
    auto primero =
        std::make_unique<Json>(leer_json(R"({"nombre-de-esta-prueba": 1, "otro-de-esta-prueba": 2})"));
    Json segundo;
    // join() makes the thread's write to segundo visible here, and the thread has ended before
    // names are counted.
    std::thread([&] { segundo = leer_json(R"({"nombre-de-esta-prueba": [3]})"); }).join();
    Json copia = *primero;
    EXPECT_EQ(&nombre_del_primero(*primero), &nombre_del_primero(segundo));
    EXPECT_EQ(&nombre_del_primero(*primero), &nombre_del_primero(copia));
    // Three documents use five names in all, but only two distinct ones are alive.
    EXPECT_EQ(vivas(), antes + 2);

    primero.reset();
    EXPECT_EQ(vivas(), antes + 2) << "the copy still holds both";
    copia = nullptr;
    // "otro-de-esta-prueba" goes with its last holder, while segundo still holds the other name.
    EXPECT_EQ(vivas(), antes + 1);
    EXPECT_EQ(segundo.dump(), R"({"nombre-de-esta-prueba":[3]})");
    segundo = nullptr;
    EXPECT_EQ(vivas(), antes);
}

TEST(MapaJson, HilosQueHacenCopianYSueltanDocumentos) {
    const std::size_t antes = vivas();
    constexpr int HILOS = 8;
    constexpr int VUELTAS = 400;
    std::mutex cerrojo;
    // Four slots among eight threads make it likely that a thread picks up a document that another
    // one made.
    std::vector<std::shared_ptr<const Json>> compartidos(4);
    std::atomic<int> errores = 0;
    {
        std::vector<std::thread> hilos;
        for (int h = 0; h < HILOS; ++h)
            hilos.emplace_back([&, h] {
                for (int i = 0; i < VUELTAS; ++i) {
                    // The own names come back every 100 rounds, so they are dropped and made
                    // again; the seven "comun-" names are in use by all threads at once.
                    const std::string propio = "propio-" + std::to_string(h) + "-" + std::to_string(i % 100);
                    Json doc = Json::object();
                    doc["nombre"] = i;
                    doc[propio] = h;
                    // The right side is evaluated first, so the nested copy has two members and
                    // doc ends with three.
                    doc["comun-" + std::to_string(i % 7)] = Json::array({doc});
                    auto nuevo = std::make_shared<const Json>(leer_json(doc.dump()));
                    std::shared_ptr<const Json> ajeno;
                    {
                        // The lock covers just the exchange. Parsing, copying and dropping
                        // documents happen outside it, so the threads really meet in the shared
                        // names.
                        const std::lock_guard cerrado(cerrojo);
                        ajeno = std::exchange(compartidos[static_cast<std::size_t>(i) % compartidos.size()],
                                              std::move(nuevo));
                    }
                    // Often nothing but documents holds a name, so that the last drop of a name on one
                    // thread meets its making again on another.
                    if (i % 3 == 0)
                        olvidar_claves_recientes();
                    // A slot is empty until some thread has filled it.
                    if (!ajeno)
                        continue;
                    const Json copia = *ajeno; // dropped here, perhaps after the thread that made it
                    ajeno.reset();
                    const auto& miembros = copia.get_ref<const Json::object_t&>();
                    // The size is checked first, so begin() is reached only when there are
                    // members. Failures are counted in an atomic and judged after the join.
                    if (miembros.size() != 3 || miembros.begin()->first != std::string("nombre") ||
                        !copia.at("nombre").is_number() || copia != leer_json(copia.dump()))
                        ++errores;
                }
            });
        for (std::thread& t : hilos)
            t.join();
    }
    EXPECT_EQ(errores, 0);
    // The slots still hold documents with names of this test; clearing them must bring the count
    // back exactly to where it began.
    EXPECT_GT(vivas(), antes);
    compartidos.clear();
    EXPECT_EQ(vivas(), antes);
}

} // namespace
} // namespace zunvela
