#include "store/llavero.hpp"

#include <algorithm>
#include <string>

#include <openssl/crypto.h>

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/sellado.hpp"

namespace zunvela {

std::uint64_t generacion_de(const Boveda& b) {
    const auto it = b.find(GENERACION_CLAVE);
    return it != b.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::vector<ClaveAnterior> claves_anteriores(const Boveda& b) {
    std::vector<ClaveAnterior> r;
    const auto lista = b.find(CLAVES_ANTERIORES);
    if (lista == b.end() || !lista->is_array())
        return r;
    for (const Json& c : *lista) {
        if (!c.is_object() || !c.contains("generacion") || !c["generacion"].is_number_unsigned())
            continue;
        const auto hasta = leer_local(vista_de(c, "hasta"), FMT_BLOQUEO);
        try {
            Bytes k = _b64d(vista_de(c, "clave"));
            Secreto clave(k.begin(), k.end());
            OPENSSL_cleanse(k.data(), k.size());
            if (clave.size() == LARGO_CLAVE && hasta)
                r.push_back({std::move(clave), c["generacion"].get<std::uint64_t>(), *hasta});
        } catch (const ErrorBase64&) {
        }
    }
    return r;
}

void anotar_rotacion(Boveda& b, std::span<const unsigned char> vieja, Instante ahora) {
    const std::uint64_t g = generacion_de(b);
    Json lista = Json::array();
    lista.push_back({{"generacion", g}, {"clave", _b64e(vieja)}, {"hasta", texto_local(ahora, FMT_BLOQUEO)}});
    if (const auto it = b.find(CLAVES_ANTERIORES); it != b.end() && it->is_array())
        for (const Json& c : *it)
            if (lista.size() < MAX_CLAVES_ANTERIORES)
                lista.push_back(c);
    b[CLAVES_ANTERIORES] = std::move(lista);
    b[GENERACION_CLAVE] = g + 1;
}

void anotar_retiradas(Boveda& b, const std::vector<std::string>& retiradas) {
    if (retiradas.empty())
        return;
    Json& fuera = b[CLAVES_RETIRADAS];
    if (!fuera.is_array())
        fuera = Json::array();
    for (const std::string& p : retiradas)
        if (std::find(fuera.begin(), fuera.end(), p) == fuera.end())
            fuera.push_back(p);
}

bool conoce_clave(const Boveda& b, std::span<const unsigned char> clave) {
    for (const ClaveAnterior& c : claves_anteriores(b))
        if (c.clave.size() == clave.size() && CRYPTO_memcmp(c.clave.data(), clave.data(), clave.size()) == 0)
            return true;
    return false;
}

void llevar_llavero(Boveda& b, const Boveda& otra) {
    // Both sides' earlier keys: two computers may each have changed the key while apart.
    Json lista = Json::array();
    for (const Boveda* v : std::initializer_list<const Boveda*>{&b, &otra})
        if (const auto it = v->find(CLAVES_ANTERIORES); it != v->end() && it->is_array())
            for (const Json& c : *it)
                if (c.is_object() && std::none_of(lista.begin(), lista.end(), [&](const Json& d) {
                        return vista_de(d, "clave") == vista_de(c, "clave");
                    }))
                    lista.push_back(c);
    std::stable_sort(lista.begin(), lista.end(), [](const Json& x, const Json& y) {
        return x.value("generacion", std::uint64_t{0}) > y.value("generacion", std::uint64_t{0});
    });
    if (lista.size() > MAX_CLAVES_ANTERIORES)
        lista.erase(lista.begin() + MAX_CLAVES_ANTERIORES, lista.end());
    if (generacion_de(otra) > generacion_de(b))
        for (const char* m : {GENERACION_CLAVE, CLAVE_REGISTRO, ROTAR_CLAVE}) {
            if (const auto it = otra.find(m); it != otra.end())
                b[m] = *it;
            else
                b.erase(m);
        }
    if (!lista.empty())
        b[CLAVES_ANTERIORES] = std::move(lista);
    if (const auto it = otra.find(CLAVES_RETIRADAS); it != otra.end() && it->is_array()) {
        Json& fuera = b[CLAVES_RETIRADAS];
        if (!fuera.is_array())
            fuera = Json::array();
        for (const Json& p : *it)
            if (std::find(fuera.begin(), fuera.end(), p) == fuera.end())
                fuera.push_back(p);
    }
}

} // namespace zunvela
