#include <algorithm>
#include <filesystem>

#include <openssl/crypto.h>

#include "crypto/base64.hpp"
#include "store/almacen.hpp"
#include "store/claves_usuario.hpp"
#include "store/conflictos.hpp"
#include "store/llavero.hpp"
#include "store/sellado.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

bool iguales(const Secreto& a, const Secreto& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void anadir_distinta(std::vector<Secreto>& claves, Secreto&& k) {
    if (std::none_of(claves.begin(), claves.end(), [&](const Secreto& c) { return iguales(c, k); }))
        claves.push_back(std::move(k));
}

} // namespace

std::vector<Secreto> Almacen::_claves_ofrecidas() const {
    std::vector<Secreto> r;
    if (!privada_ || !usuario_activo_ || !clave_boveda_)
        return r;
    const auto tomar = [&](const Json& usuarios) {
        const auto it = usuarios.find(*usuario_activo_);
        if (it == usuarios.end() || !it->is_object())
            return;
        if (auto k = abrir_boveda_publica(*it, *usuario_activo_, *privada_);
            k && !iguales(*k, *clave_boveda_))
            anadir_distinta(r, std::move(*k));
    };
    tomar(usuarios_);
    // The other computer's users file may be the copy an engine set beside: its wraps count too, for a
    // key that opens nothing else is worth nothing.
    for (const CopiaEnConflicto& c : buscar_conflictos(rutas_)) {
        if (c.original != rutas_.F_USUARIOS)
            continue;
        try {
            if (const auto texto = leer_si_existe(c.ruta)) {
                const Json doc = leer_json(*texto);
                if (doc.is_object() && doc.contains("usuarios") && doc["usuarios"].is_object())
                    tomar(doc["usuarios"]);
            }
        } catch (const std::exception&) {
        }
    }
    return r;
}

std::vector<Secreto> Almacen::_claves_viejas() const {
    std::vector<Secreto> r;
    if (!sincronizada_ || !boveda_)
        return r;
    const Instante limite = opciones_.reloj() - DIAS_CONFLICTOS;
    for (ClaveAnterior& c : claves_anteriores(*boveda_))
        if (c.hasta >= limite)
            anadir_distinta(r, std::move(c.clave));
    return r;
}

Almacen::AperturaAjena Almacen::_abrir_ajena(std::string&& blob) const {
    try {
        return {_abrir_boveda(std::move(blob), *clave_boveda_), std::nullopt, false, std::nullopt};
    } catch (const ErrorDescifrado&) {
    }
    // A newer key counts only for a vault that knows the session's as an earlier one: anybody can wrap a key
    // of their own to a public key, but only a holder of this one can have written that.
    for (Secreto& k : _claves_ofrecidas()) {
        try {
            std::string copia = blob;
            Boveda b = _abrir_boveda(std::move(copia), k);
            if (conoce_clave(b, *clave_boveda_) && generacion_de(b) > _generacion())
                return {std::move(b), std::move(k), false, std::nullopt};
            // Both computers changed the key while apart, from one they share.
            if (generacion_de(b) >= _generacion() && boveda_)
                for (const ClaveAnterior& c : claves_anteriores(*boveda_))
                    if (conoce_clave(b, c.clave))
                        return {std::move(b), std::nullopt, false, std::move(k)};
            olvidar(b);
        } catch (const ErrorDescifrado&) {
        }
    }
    for (const Secreto& k : _claves_viejas()) {
        try {
            return {_abrir_boveda(std::move(blob), k), std::nullopt, true, std::nullopt};
        } catch (const ErrorDescifrado&) {
        }
    }
    throw ErrorDescifrado();
}

void Almacen::_anotar_hermana(Boveda& b, const Secreto& hermana) const {
    // Of the same generation as this vault's key: only the list of earlier keys takes it.
    Boveda con = Json::object();
    con[CLAVES_ANTERIORES] = Json::array({Json{{"generacion", generacion_de(b)},
                                               {"clave", _b64e(hermana)},
                                               {"hasta", texto_local(opciones_.reloj(), FMT_BLOQUEO)}}});
    llevar_llavero(b, con);
    b[ROTAR_CLAVE] = true;
}

bool Almacen::_tomar_clave_nueva(const std::string& blob) {
    if (!privada_ || !usuario_activo_)
        return false;
    try {
        _refrescar_usuarios();
    } catch (const ErrorVisible&) {
        return false;
    }
    for (Secreto& k : _claves_ofrecidas()) {
        try {
            std::string copia = blob;
            Boveda b = _abrir_boveda(std::move(copia), k);
            const bool sigue = conoce_clave(b, *clave_boveda_) && generacion_de(b) > _generacion();
            olvidar(b);
            if (sigue) {
                clave_boveda_ = std::move(k);
                return true;
            }
        } catch (const ErrorDescifrado&) {
        }
    }
    return false;
}

void Almacen::_completar_sobres() noexcept {
    try {
        if (!desbloqueado() || usuarios_danados())
            return;
        const std::uint64_t g = _generacion();
        std::vector<Secreto> avales;
        avales.push_back(*clave_boveda_);
        for (Secreto& k : _claves_viejas())
            avales.push_back(std::move(k));
        const Json retiradas = boveda_->value(CLAVES_RETIRADAS, Json::array());
        const auto debe = [&](const std::string& nombre, const Json& r) {
            if (!r.is_object() || generacion_sobre(r) >= g || !publica_de_usuario(r) ||
                std::find(retiradas.begin(), retiradas.end(), r.value(M_PUBLICA, "")) != retiradas.end())
                return false;
            return std::any_of(avales.begin(), avales.end(),
                               [&](const Secreto& k) { return avalado_por(r, nombre, k); });
        };
        const auto falta = [&](const Json& u) {
            return std::any_of(u.items().begin(), u.items().end(),
                               [&](const auto& par) { return debe(std::string(par.key()), par.value()); });
        };
        if (!falta(usuarios_))
            return;
        _cambiar_usuarios(
            [&](Json& u) {
                for (auto& [nombre, r] : u.items())
                    if (debe(std::string(nombre), r))
                        envolver_boveda(r, std::string(nombre), *clave_boveda_, g);
            },
            true);
    } catch (...) {
        // Tried again at the next login or merge.
    }
}

} // namespace zunvela
