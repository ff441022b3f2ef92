#include "store/sellado.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <set>
#include <stdexcept>
#include <thread>
#include <unordered_map>

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "crypto/sobres.hpp"
#include "store/cerrojo.hpp"
#include "store/claves_usuario.hpp"

namespace zunvela {

namespace {

constexpr std::uint64_t VERSION_CONJUNTO = 1;
constexpr const char* LUGARES[] = {"entradas", "papelera"};

std::string_view texto_en(const Json& j, std::string_view miembro) {
    return vista_de(j, miembro);
}

// The entry an element of a place is: itself, or the trash item's entry.
const Json* entrada_de(const Json& elemento, std::string_view lugar) {
    if (!elemento.is_object())
        return nullptr;
    if (lugar == "entradas")
        return &elemento;
    const auto it = elemento.find("entrada");
    return it != elemento.end() && it->is_object() ? &*it : nullptr;
}

std::uint64_t version_de(const Json& j) {
    const auto it = j.find("version");
    return it != j.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string ligado_entrada(std::string_view lugar, std::string_view id, std::string_view conjunto,
                           std::uint64_t version) {
    return texto_ligado({"zunvela-entrada-1", lugar, id, conjunto, std::to_string(version)});
}

DestinoSobre destino(std::string_view conjunto, std::uint64_t version, std::string_view lector) {
    return {.proposito = "conjunto", .conjunto = conjunto, .version = version, .lector = lector};
}

// A record's place and entry id, as one text.
std::string lugar_e_id(std::string_view lugar, std::string_view id) {
    std::string k(lugar);
    k += '/';
    k += id;
    return k;
}

int valor_hex(char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The key of an opened record, `lugar` one of LUGARES. An id of 16 hexadecimal digits, as id_aleatorio makes
// them, goes in as its 8 bytes after one letter for the place: 9 bytes, which a string holds in place, so
// that finding it at every login neither allocates nor follows a pointer. Any other id goes in as text after
// the place and a slash, which is longer.
std::string clave_abierta(std::string_view lugar, std::string_view id) {
    if (id.size() == 16) {
        std::string k(9, lugar == "entradas" ? 'E' : 'P');
        bool hex = true;
        for (std::size_t i = 0; i < 8 && hex; ++i) {
            const int alto = valor_hex(id[2 * i]), bajo = valor_hex(id[2 * i + 1]);
            hex = alto >= 0 && bajo >= 0;
            k[i + 1] = static_cast<char>(alto * 16 + bajo);
        }
        if (hex)
            return k;
    }
    return lugar_e_id(lugar, id);
}

// The readers with their public keys, as one text; absent when one of them has no key pair.
std::optional<std::string> firma_de(const std::vector<std::string>& lectores, const Json& usuarios) {
    std::string firma;
    for (const std::string& n : lectores) {
        const auto r = usuarios.find(n);
        const std::string_view publica = r == usuarios.end() ? std::string_view{} : texto_en(*r, M_PUBLICA);
        if (publica.empty() || !publica_de_usuario(*r))
            return std::nullopt;
        firma += texto_ligado({n, publica});
    }
    return firma;
}

// The same signature of a set as the vault document holds it.
std::string firma_de_conjunto(const Json& conjunto) {
    std::string firma;
    const auto it = conjunto.find("lectores");
    if (it == conjunto.end() || !it->is_object())
        return firma;
    std::vector<std::pair<std::string, std::string>> lectores;
    for (const auto& [nombre, l] : it->items())
        lectores.emplace_back(std::string(nombre), std::string(texto_en(l, M_PUBLICA)));
    std::sort(lectores.begin(), lectores.end());
    for (const auto& [n, p] : lectores)
        firma += texto_ligado({n, p});
    return firma;
}

Json& lista_en(Boveda& b, const char* miembro) {
    Json& l = b[miembro];
    if (!l.is_array())
        l = Json::array();
    return l;
}

// One record's plaintext (followed by RELLENO_JSON readable bytes) as the one element it must be, or absent.
std::optional<Json> elemento_de(LectorJson& lector, std::string_view claro, std::string_view lugar,
                                std::string_view id) {
    try {
        Json e = lector.leer_con_relleno(claro);
        const Json* entrada = entrada_de(e, lugar);
        if (entrada && texto_en(*entrada, "id") == id)
            return e;
        olvidar(e);
    } catch (const Json::exception&) {
    }
    return std::nullopt;
}

// The readers of each entry and their signature (absent when a reader has no key pair yet), worked out once
// for each access list and creator: a vault repeats a few of them over thousands of entries.
class Firmas {
public:
    struct De {
        std::optional<std::vector<std::string>> lectores;
        std::optional<std::string> firma;
        // The set of these readers this session holds, once looked up.
        mutable std::optional<const std::string*> conjunto;
    };

    explicit Firmas(const Json& usuarios)
        : usuarios_(usuarios) {}

    const De& de(const Json& entrada) {
        static const De ABIERTA;
        const auto acceso = entrada.find("acceso");
        if (acceso == entrada.end())
            return ABIERTA;
        // What lectores_de reads of the entry, each piece after its length: the list, then the creator.
        clave_.clear();
        const auto anadir = [&](std::string_view t) {
            const std::size_t n = t.size();
            clave_.append(reinterpret_cast<const char*>(&n), sizeof n);
            clave_ += t;
        };
        if (acceso->is_array()) {
            for (const Json& v : *acceso) {
                if (!v.is_string())
                    continue;
                const auto& n = v.get_ref<const std::string&>();
                if (n == "*")
                    return ABIERTA;
                anadir(n);
            }
        }
        anadir(texto_en(entrada, "propietario"));
        auto it = hechas_.find(clave_);
        if (it == hechas_.end()) {
            De d{lectores_de(entrada, usuarios_), std::nullopt, std::nullopt};
            if (d.lectores)
                d.firma = firma_de(*d.lectores, usuarios_);
            it = hechas_.emplace(clave_, std::move(d)).first;
        }
        return it->second;
    }

private:
    const Json& usuarios_;
    std::unordered_map<std::string, De> hechas_;
    std::string clave_;
};

// SHA-256 of many small texts, the same as `huella`: the digest is fetched and its context made once.
class Huellas {
public:
    Huellas()
        : md_(EVP_MD_fetch(nullptr, "SHA256", nullptr))
        , ctx_(EVP_MD_CTX_new()) {
        if (!md_ || !ctx_) {
            liberar();
            throw std::runtime_error("SHA-256 no disponible");
        }
    }
    ~Huellas() { liberar(); }
    Huellas(const Huellas&) = delete;
    Huellas& operator=(const Huellas&) = delete;

    std::array<unsigned char, 32> de(std::string_view texto) {
        std::array<unsigned char, 32> h{};
        unsigned int largo = 0;
        if (EVP_DigestInit_ex2(ctx_, md_, nullptr) != 1 ||
            EVP_DigestUpdate(ctx_, texto.data(), texto.size()) != 1 ||
            EVP_DigestFinal_ex(ctx_, h.data(), &largo) != 1 || largo != h.size())
            throw std::runtime_error("SHA-256 no disponible");
        return h;
    }

private:
    void liberar() noexcept {
        EVP_MD_CTX_free(ctx_);
        EVP_MD_free(md_);
    }
    EVP_MD* md_;
    EVP_MD_CTX* ctx_;
};

// One sealed record decrypted: where its plaintext is in its block's buffer (followed by RELLENO_JSON zero
// bytes) and the plaintext's hash; or what failed other than the decryption itself.
struct Apertura {
    std::atomic<bool> lista{false};
    bool abierta = false;
    std::size_t desde = 0;
    std::size_t largo = 0;
    std::array<unsigned char, 32> huella{};
    // Of LUGARES; the id is a view into the record, which stays where it is.
    std::string_view lugar;
    std::string_view id;
    std::exception_ptr error;
};

// Decrypts a document's sealed records in blocks taken in order by whichever thread comes first: a few
// helpers, and the thread that reads the entries out of them, which takes a block itself rather than wait.
// The entries are read by that one thread only: their small pieces come from shared slabs, which several
// threads filling at once would only slow.
class DescifradoEnParalelo {
public:
    DescifradoEnParalelo(const Json::array_t& registros,
                         const std::map<std::string, Secreto, std::less<>>& claves)
        : registros_(registros)
        , claves_(claves)
        , aperturas_(registros.size())
        , bloques_((registros.size() + BLOQUE - 1) / BLOQUE) {
        const std::size_t ayudantes =
            std::min<std::size_t>(registros.size() / REGISTROS_POR_HILO,
                                  std::clamp(std::thread::hardware_concurrency(), 1u, HILOS_MAX) - 1);
        hilos_.reserve(ayudantes);
        for (std::size_t t = 0; t < ayudantes; ++t) {
            try {
                hilos_.emplace_back([this] { ayudar(); });
            } catch (...) {
                break; // no thread to be had (or no memory for one): the others and the reader do it all
            }
        }
    }
    ~DescifradoEnParalelo() {
        parar_.store(true, std::memory_order_relaxed);
        for (std::thread& h : hilos_)
            h.join();
    }
    DescifradoEnParalelo(const DescifradoEnParalelo&) = delete;
    DescifradoEnParalelo& operator=(const DescifradoEnParalelo&) = delete;

    // Record i, decrypted or not; in order, each once.
    const Apertura& tomar(std::size_t i) {
        const Apertura& a = aperturas_[i];
        while (!a.lista.load(std::memory_order_acquire))
            if (!un_bloque(propio_))
                std::this_thread::yield();
        if (a.error)
            std::rethrow_exception(a.error);
        return a;
    }
    std::string_view texto(std::size_t i) const {
        const Apertura& a = aperturas_[i];
        return {reinterpret_cast<const char*>(bloques_[i / BLOQUE].data()) + a.desde, a.largo};
    }
    // Record i was read: its block's plaintexts are wiped after its last one.
    void leida(std::size_t i) noexcept {
        if ((i + 1) % BLOQUE == 0 || i + 1 == aperturas_.size())
            Secreto().swap(bloques_[i / BLOQUE]);
    }

private:
    static constexpr std::size_t REGISTROS_POR_HILO = 2048;
    static constexpr unsigned HILOS_MAX = 4;
    static constexpr std::size_t BLOQUE = 128;

    // What each thread prepares once.
    struct Contextos {
        std::map<std::string_view, DescifradoLigado, std::less<>> descifrados;
        Huellas huellas;
    };

    void ayudar() noexcept {
        try {
            Contextos c;
            while (!parar_.load(std::memory_order_relaxed) && un_bloque(c)) {
            }
        } catch (...) {
            // Nothing taken is left half done: what this thread did not take, another does.
        }
    }

    // Takes the next block and decrypts it; false when none is left.
    bool un_bloque(Contextos& c) noexcept {
        const std::size_t desde = siguiente_.fetch_add(BLOQUE, std::memory_order_relaxed);
        if (desde >= aperturas_.size())
            return false;
        const std::size_t hasta = std::min(desde + BLOQUE, aperturas_.size());
        // One buffer for the block's plaintexts, sized once (they are no longer than the Base64 they come
        // from): the reader reads the first ones while the later ones go in, so it never moves.
        Secreto& claros = bloques_[desde / BLOQUE];
        std::exception_ptr sin_sitio;
        try {
            std::size_t previsto = 0;
            for (std::size_t i = desde; i < hasta; ++i)
                previsto += texto_en(registros_[i], "sello").size() / 4 * 3 + RELLENO_JSON;
            claros.reserve(previsto);
        } catch (...) {
            sin_sitio = std::current_exception();
        }
        for (std::size_t i = desde; i < hasta; ++i) {
            Apertura& a = aperturas_[i];
            try {
                if (sin_sitio)
                    std::rethrow_exception(sin_sitio);
                descifrar(c, registros_[i], a, claros);
            } catch (const ErrorDescifrado&) {
                // Altered, or moved from another entry or set: never shown, kept as it is.
                a.abierta = false;
            } catch (...) {
                a.abierta = false;
                a.error = std::current_exception();
            }
            a.lista.store(true, std::memory_order_release);
        }
        return true;
    }

    void descifrar(Contextos& c, const Json& r, Apertura& a, Secreto& claros) const {
        const std::string_view sid = texto_en(r, "conjunto");
        const auto clave = claves_.find(sid);
        const std::string_view lugar = texto_en(r, "lugar");
        const std::string_view id = texto_en(r, "id");
        const auto conocido = std::find(std::begin(LUGARES), std::end(LUGARES), lugar);
        if (clave == claves_.end() || conocido == std::end(LUGARES) || id.empty())
            return;
        auto d = c.descifrados.find(clave->first);
        if (d == c.descifrados.end())
            d = c.descifrados.try_emplace(clave->first, clave->second).first;
        const std::string_view sello = texto_en(r, "sello");
        if (claros.size() + sello.size() / 4 * 3 + RELLENO_JSON > claros.capacity())
            throw std::logic_error("sitio mal previsto");
        a.desde = claros.size();
        a.largo =
            d->second.abrir_en(sello, ligado_entrada(lugar, id, sid, version_de(r)), claros, RELLENO_JSON);
        a.huella = c.huellas.de({reinterpret_cast<const char*>(claros.data()) + a.desde, a.largo});
        a.lugar = *conocido;
        a.id = id;
        a.abierta = true;
    }

    const Json::array_t& registros_;
    const std::map<std::string, Secreto, std::less<>>& claves_;
    std::vector<Apertura> aperturas_;
    // By block: each written by the thread that took it, before its records are told ready.
    std::vector<Secreto> bloques_;
    std::atomic<std::size_t> siguiente_{0};
    std::atomic<bool> parar_{false};
    Contextos propio_;
    std::vector<std::thread> hilos_;
};

} // namespace

std::string id_aleatorio() {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string id;
    for (const unsigned char b : bytes_aleatorios(8)) {
        id.push_back(HEX[b >> 4]);
        id.push_back(HEX[b & 0x0f]);
    }
    return id;
}

void LlavesConjuntos::olvidar() noexcept {
    claves.clear();
    creados.clear();
    por_lectores.clear();
    abiertas.clear();
}

std::optional<std::vector<std::string>> lectores_de(const EntradaBoveda& e, const Json& usuarios) {
    const auto acceso = e.find("acceso");
    if (acceso == e.end())
        return std::nullopt;
    std::set<std::string> lectores;
    if (acceso->is_array()) {
        for (const Json& v : *acceso) {
            if (!v.is_string())
                continue;
            const auto& n = v.get_ref<const std::string&>();
            if (n == "*")
                return std::nullopt;
            if (usuarios.contains(n))
                lectores.insert(n);
        }
    }
    if (const std::string_view p = texto_en(e, "propietario"); usuarios.contains(p))
        lectores.emplace(p);
    for (const auto& [nombre, r] : usuarios.items())
        if (texto_en(r, "rol") == ROL_ADMIN)
            lectores.emplace(nombre);
    return std::vector<std::string>(lectores.begin(), lectores.end());
}

void abrir_selladas(Boveda& b, const std::string& usuario, std::span<const unsigned char> privada,
                    LlavesConjuntos& llaves) {
    const auto conjuntos = b.find(M_CONJUNTOS);
    if (conjuntos != b.end() && conjuntos->is_object()) {
        for (const auto& [sid, c] : conjuntos->items()) {
            const auto lectores = c.is_object() ? c.find("lectores") : c.end();
            if (!c.is_object() || lectores == c.end() || !lectores->is_object() ||
                !lectores->contains(usuario))
                continue;
            const std::string id(sid);
            if (llaves.claves.contains(id))
                continue;
            try {
                llaves.claves.emplace(id, abrir_sobre(privada, texto_en((*lectores)[usuario], "sobre"),
                                                      destino(id, version_de(c), usuario)));
                llaves.por_lectores[firma_de_conjunto(c)] = id;
            } catch (const ErrorDescifrado&) {
                // A wrap that does not open is refused: what it was for stays sealed.
            }
        }
    }
    const auto selladas = b.find(M_SELLADAS);
    if (selladas == b.end() || !selladas->is_array())
        return;
    auto& registros = selladas->get_ref<Json::array_t&>();
    llaves.abiertas.reserve(llaves.abiertas.size() + registros.size());
    Json quedan = Json::array();
    std::vector<std::pair<std::size_t, Json>> abiertos[2];
    abiertos[0].reserve(registros.size());
    LectorJson lector;
    {
        // Its threads are done with the records before the document changes.
        DescifradoEnParalelo descifrado(registros, llaves.claves);
        for (std::size_t i = 0; i < registros.size(); ++i) {
            Json& r = registros[i];
            const Apertura& a = descifrado.tomar(i);
            std::optional<Json> elemento;
            if (a.abierta)
                elemento = elemento_de(lector, descifrado.texto(i), a.lugar, a.id);
            descifrado.leida(i);
            if (!elemento) {
                quedan.push_back(std::move(r));
                continue;
            }
            const auto orden = r.find("orden");
            abiertos[a.lugar == "entradas" ? 0 : 1].push_back(
                {orden != r.end() && orden->is_number_unsigned() ? orden->get<std::size_t>() : SIZE_MAX,
                 std::move(*elemento)});
            // The record leaves the document: kept whole to be written again while the entry does not change.
            std::string k = clave_abierta(a.lugar, a.id);
            llaves.abiertas[std::move(k)] = {std::move(r), a.huella};
        }
    }
    b[M_SELLADAS] = std::move(quedan);
    // Each back where it was in its list.
    for (int i = 0; i < 2; ++i) {
        auto& lista = abiertos[i];
        if (lista.empty())
            continue;
        // Written in their order, they mostly come so.
        const auto antes = [](const auto& x, const auto& y) {
            return x.first < y.first;
        };
        if (!std::is_sorted(lista.begin(), lista.end(), antes))
            std::stable_sort(lista.begin(), lista.end(), antes);
        Json& destino_lista = lista_en(b, LUGARES[i]);
        Json unida = Json::array();
        auto& u = unida.get_ref<Json::array_t&>();
        u.reserve(destino_lista.size() + lista.size());
        std::size_t k = 0;
        for (Json& e : destino_lista) {
            while (k < lista.size() && lista[k].first <= u.size())
                u.push_back(std::move(lista[k++].second));
            u.push_back(std::move(e));
        }
        while (k < lista.size())
            u.push_back(std::move(lista[k++].second));
        destino_lista = std::move(unida);
    }
}

VistaSellada::VistaSellada(Boveda& b, const Json& usuarios, LlavesConjuntos& llaves, const std::string& ahora)
    : b_(b) {
    lugares_.reserve(std::size(LUGARES));
    try {
        preparar(usuarios, llaves, ahora);
    } catch (...) {
        restaurar();
        throw;
    }
}

void VistaSellada::preparar(const Json& usuarios, LlavesConjuntos& llaves, const std::string& ahora) {
    Boveda& b = b_;
    tenia_selladas_ = b.contains(M_SELLADAS);
    tenia_conjuntos_ = b.contains(M_CONJUNTOS);
    Json nuevas = Json::array();
    std::set<std::string> en_uso;
    Firmas firmas(usuarios);
    for (const char* lugar : LUGARES) {
        const auto it = b.find(lugar);
        if (it == b.end() || !it->is_array())
            continue;
        // The elements that stay are moved back into the list; the sealed ones stay in `original`, so that
        // the order comes back as it was. Everything that may fail comes before the list is taken.
        Json lista = Json::array();
        lista.get_ref<Json::array_t&>().reserve(it->size());
        std::vector<bool> movidos;
        movidos.reserve(it->size());
        lugares_.push_back({lugar, Json(), std::move(movidos)}); // room made in the constructor
        Lugar& actual = lugares_.back();
        actual.original = std::move(*it);
        *it = std::move(lista);
        Json& quedan = *it;
        // Places in the whole list, with what this session could not open where it was: the sealed records
        // it keeps as they are hold their places.
        std::vector<std::size_t> ajenas;
        if (const auto s = b.find(M_SELLADAS); s != b.end() && s->is_array())
            for (const Json& r : *s)
                if (texto_en(r, "lugar") == lugar) {
                    const auto o = r.find("orden");
                    if (o != r.end() && o->is_number_unsigned())
                        ajenas.push_back(o->get<std::size_t>());
                }
        std::sort(ajenas.begin(), ajenas.end());
        std::size_t orden = 0, k = 0;
        for (Json& elemento : actual.original) {
            while (k < ajenas.size() && ajenas[k] <= orden) {
                orden = std::max(orden, ajenas[k] + 1);
                ++k;
            }
            const std::size_t posicion = orden++;
            const Json* e = entrada_de(elemento, lugar);
            const std::string_view id = e ? texto_en(*e, "id") : std::string_view{};
            const Firmas::De* de = e && !id.empty() ? &firmas.de(*e) : nullptr;
            const std::string* firma = de && de->firma ? &*de->firma : nullptr;
            // Room was made for both: neither throws.
            actual.movidos.push_back(!firma);
            if (!firma) {
                quedan.push_back(std::move(elemento));
                continue;
            }
            auto sid_it = llaves.por_lectores.find(*firma);
            if (sid_it == llaves.por_lectores.end()) {
                const std::string sid = id_aleatorio();
                Secreto clave = secreto_aleatorio(LARGO_CLAVE);
                Json c = Json::object();
                c["version"] = VERSION_CONJUNTO;
                Json& ls = c["lectores"] = Json::object();
                for (const std::string& n : *de->lectores) {
                    const std::string_view publica = texto_en(usuarios[n], M_PUBLICA);
                    ls[n] = Json{{M_PUBLICA, std::string(publica)},
                                 {"sobre", envolver_a(*publica_de_usuario(usuarios[n]), clave,
                                                      destino(sid, VERSION_CONJUNTO, n))}};
                }
                llaves.creados[sid] = std::move(c);
                llaves.claves.emplace(sid, std::move(clave));
                sid_it = llaves.por_lectores.emplace(*firma, sid).first;
            }
            const std::string& sid = sid_it->second;
            en_uso.insert(sid);
            TextoSecreto claro;
            texto_boveda(elemento, claro);
            const Huella h = huella(std::string_view(claro.data(), claro.size()));
            const std::string k = clave_abierta(lugar, id);
            const auto previa = llaves.abiertas.find(k);
            if (previa != llaves.abiertas.end() && texto_en(previa->second.registro, "conjunto") == sid &&
                previa->second.huella == *h) {
                // Where it goes in its list is no secret and not bound: the same sealing serves.
                Json r = previa->second.registro;
                r["orden"] = posicion;
                nuevas.push_back(std::move(r));
                continue;
            }
            Json r = Json::object();
            r["id"] = id;
            r["lugar"] = lugar;
            r["conjunto"] = sid;
            r["version"] = VERSION_CONJUNTO;
            r["cambiado"] = ahora;
            r["orden"] = posicion;
            r["sello"] =
                cifrar_ligado(llaves.claves.at(sid),
                              std::span(reinterpret_cast<const unsigned char*>(claro.data()), claro.size()),
                              ligado_entrada(lugar, id, sid, VERSION_CONJUNTO));
            llaves.abiertas[k] = {r, *h};
            nuevas.push_back(std::move(r));
        }
    }
    if (!tenia_selladas_ && !tenia_conjuntos_ && nuevas.empty())
        return;
    // Always in this order at the end of the document, as a reopened file has them.
    if (!tenia_conjuntos_)
        b[M_CONJUNTOS] = Json::object();
    if (!tenia_selladas_)
        b[M_SELLADAS] = Json::array();
    Json& selladas = b[M_SELLADAS];
    if (!selladas.is_array())
        selladas = Json::array();
    for (const Json& r : selladas)
        en_uso.emplace(texto_en(r, "conjunto"));
    Json salida = selladas;
    for (Json& r : nuevas)
        salida.push_back(std::move(r));
    Json& conjuntos = b[M_CONJUNTOS];
    Json conjuntos_salida = Json::object();
    if (conjuntos.is_object())
        for (const auto& [sid, c] : conjuntos.items())
            if (en_uso.contains(std::string(sid)))
                conjuntos_salida[sid] = c;
    for (const auto& [sid, c] : llaves.creados)
        if (en_uso.contains(sid) && !conjuntos_salida.contains(sid))
            conjuntos_salida[sid] = c;
    selladas_ = std::move(selladas);
    conjuntos_ = std::move(conjuntos);
    selladas = std::move(salida);
    conjuntos = std::move(conjuntos_salida);
}

VistaSellada::~VistaSellada() {
    restaurar();
}

void VistaSellada::restaurar() noexcept {
    for (Lugar& l : lugares_) {
        const auto it = b_.find(l.nombre);
        if (it == b_.end())
            continue;
        Json& quedan = *it;
        auto& original = l.original.get_ref<Json::array_t&>();
        auto& movidas = quedan.get_ref<Json::array_t&>();
        for (std::size_t i = 0, k = 0; i < l.movidos.size() && k < movidas.size(); ++i)
            if (l.movidos[i])
                original[i] = std::move(movidas[k++]);
        quedan = std::move(l.original);
    }
    lugares_.clear();
    // Written: what was sealed now is open in memory, and the sets are the file's. Not written: all as it
    // was.
    if (selladas_)
        if (const auto it = b_.find(M_SELLADAS); it != b_.end())
            *it = std::move(*selladas_);
    if (!escrita_) {
        if (conjuntos_)
            if (const auto it = b_.find(M_CONJUNTOS); it != b_.end())
                *it = std::move(*conjuntos_);
        if (!tenia_selladas_)
            b_.erase(M_SELLADAS);
        if (!tenia_conjuntos_)
            b_.erase(M_CONJUNTOS);
    }
    selladas_.reset();
    conjuntos_.reset();
}

namespace {

// Each entry of the list and of the trash, with where it is, until `f` returns true; whether one did.
template <typename F> bool alguna_entrada(const Boveda& b, F&& f) {
    for (const char* lugar : LUGARES) {
        const auto it = b.find(lugar);
        if (it == b.end() || !it->is_array())
            continue;
        for (const Json& elemento : *it)
            if (const Json* e = entrada_de(elemento, lugar); e && f(lugar, *e))
                return true;
    }
    return false;
}

} // namespace

SinSellar sin_sellar(const Boveda& b, const Json& usuarios) {
    SinSellar s;
    std::set<std::string> quienes;
    alguna_entrada(b, [&](std::string_view, const Json& e) {
        const auto lectores = lectores_de(e, usuarios);
        bool falta = false;
        for (const std::string& n : lectores.value_or(std::vector<std::string>{}))
            if (!publica_de_usuario(usuarios[n])) {
                falta = true;
                quienes.insert(n);
            }
        s.entradas += falta;
        return false;
    });
    s.usuarios.assign(quienes.begin(), quienes.end());
    return s;
}

bool restringida(const Boveda& b, std::string_view eid, const Json& usuarios) {
    bool r = false;
    alguna_entrada(b, [&](std::string_view, const Json& e) {
        if (texto_en(e, "id") != eid)
            return false;
        r = lectores_de(e, usuarios).has_value();
        return true;
    });
    return r;
}

std::map<std::string, std::string, std::less<>> nombres_de_entradas(const Boveda& b) {
    std::map<std::string, std::string, std::less<>> r;
    alguna_entrada(b, [&](std::string_view, const Json& e) {
        r.emplace(texto_en(e, "id"), texto_en(e, "nombre"));
        return false;
    });
    return r;
}

bool por_sellar(const Boveda& b, const Json& usuarios, const LlavesConjuntos& llaves) {
    Firmas firmas(usuarios);
    return alguna_entrada(b, [&](std::string_view lugar, const Json& e) {
        const Firmas::De& de = firmas.de(e);
        if (!de.firma)
            return false;
        const std::string_view id = texto_en(e, "id");
        if (id.empty())
            return false;
        if (!de.conjunto) {
            const auto sid = llaves.por_lectores.find(*de.firma);
            de.conjunto = sid == llaves.por_lectores.end() ? nullptr : &sid->second;
        }
        const auto previa = llaves.abiertas.find(clave_abierta(lugar, id));
        return previa == llaves.abiertas.end() || !*de.conjunto ||
               texto_en(previa->second.registro, "conjunto") != **de.conjunto;
    });
}

void unir_selladas(Boveda& viva, const Boveda& otra) {
    if (const auto c = otra.find(M_CONJUNTOS); c != otra.end() && c->is_object()) {
        Json& mios = viva[M_CONJUNTOS];
        if (!mios.is_object())
            mios = Json::object();
        for (const auto& [sid, conjunto] : c->items())
            if (!mios.contains(sid))
                mios[sid] = conjunto;
    }
    const auto s = otra.find(M_SELLADAS);
    if (s == otra.end() || !s->is_array())
        return;
    Json& mias = lista_en(viva, M_SELLADAS);
    std::map<std::string, std::size_t> indice;
    for (std::size_t i = 0; i < mias.size(); ++i)
        indice[lugar_e_id(texto_en(mias[i], "lugar"), texto_en(mias[i], "id"))] = i;
    for (const Json& r : *s) {
        const auto it = indice.find(lugar_e_id(texto_en(r, "lugar"), texto_en(r, "id")));
        if (it == indice.end())
            mias.push_back(r);
        else if (texto_en(r, "cambiado") > texto_en(mias[it->second], "cambiado"))
            mias[it->second] = r;
    }
}

} // namespace zunvela
