/*
 * Checks the visible entries and returns the notices on their passwords. One pass reports weak and
 * long unchanged ones and groups the entries by password; a second reports the groups of two or
 * more, so an entry can appear several times. The notices point at the vault's own records and
 * hold only while those stay in place.
 */
#include <unordered_map>

#include "crypto/fortaleza.hpp"
#include "store/almacen.hpp"

namespace zunvela {

std::vector<Aviso> Almacen::salud() const {
    const std::string limite = fecha_dias_antes(opciones_.reloj(), 365);
    const std::string hoy_ = hoy();
    std::vector<Aviso> avisos;

    // Password groups in the order each password was first met; entries without a password share one group.
    std::vector<std::pair<std::optional<std::string>, std::vector<const EntradaBoveda*>>> grupos;
    std::unordered_map<std::string, std::size_t> indice;
    std::optional<std::size_t> sin_password;

    for (const EntradaBoveda* e : entradas_visibles()) {
        const auto pw = e->find("password");
        const bool tiene = pw != e->end() && pw->is_string();
        const std::string password = tiene ? pw->get<std::string>() : std::string();
        if (fortaleza(password).puntos < 40)
            avisos.push_back({e, "Contraseña débil"});

        if (tiene) {
            // The index stored is the one the new group is about to get, so the push_back must
            // follow at once.
            auto [it, nuevo] = indice.try_emplace(password, grupos.size());
            if (nuevo)
                grupos.push_back({password, {}});
            grupos[it->second].second.push_back(e);
        } else {
            if (!sin_password) {
                sin_password = grupos.size();
                grupos.push_back({std::nullopt, {}});
            }
            grupos[*sin_password].second.push_back(e);
        }

        const auto mod = e->find("modificado");
        // An entry without a text date counts as changed today and gets no notice of age.
        const std::string modificado = mod != e->end() && mod->is_string() ? mod->get<std::string>() : hoy_;
        // Dates written year first compare in order as text. With the limit 2023-03-16,
        // "2023-03-15 09:30" is older, while "2023-03-16 09:30" is longer than the limit and so
        // not below it.
        if (modificado < limite)
            avisos.push_back({e, "Sin cambiar hace más de 1 año"});
    }

    for (const auto& [password, entradas] : grupos) {
        if (!password || password->empty() || entradas.size() < 2)
            continue;
        const std::string motivo = "Repetida en " + std::to_string(entradas.size()) + " cuentas";
        for (const EntradaBoveda* e : entradas)
            avisos.push_back({e, motivo});
    }
    return avisos;
}

} // namespace zunvela
