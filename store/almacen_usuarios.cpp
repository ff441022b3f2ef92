#include "store/almacen.hpp"

#include <algorithm>

#include "crypto/base64.hpp"
#include "store/claves_usuario.hpp"
#include "store/llavero.hpp"
#include "store/union.hpp"

namespace zunvela {

namespace {

void exigir_rol(std::string_view rol) {
    if (rol != ROL_ADMIN && rol != ROL_USUARIO)
        throw std::invalid_argument("rol desconocido");
}

} // namespace

RegistroUsuario Almacen::_alta_usuario(const Secreto& clave, const std::string& nombre,
                                       const std::string& password, std::string_view rol, Secreto* privada,
                                       const Secreto* conservada) const {
    const Bytes salt_auth = bytes_aleatorios(LARGO_SALT);
    const Bytes salt_kek = bytes_aleatorios(LARGO_SALT);
    DerivacionParalela derivacion = _derivar_kek(password, salt_kek);
    RegistroUsuario r = Json::object();
    r["rol"] = rol;
    r["salt_auth"] = _b64e(salt_auth);
    r["hash"] = _hash_acceso(password, salt_auth);
    r["salt_kek"] = _b64e(salt_kek);
    const Secreto kek = derivacion.clave();
    r["clave_envuelta"] = cifrar(kek, clave);
    r["creado"] = ahora();
    r["intentos"] = 0;
    r["bloqueado_hasta"] = "";
    r[CAMBIADO] = texto_local(opciones_.reloj(), FMT_BLOQUEO);
    if (conservada) {
        resellar_privada(r, nombre, kek, *conservada);
        envolver_boveda(r, nombre, clave, _generacion());
    } else {
        Secreto p = dar_par(r, nombre, kek, clave, _generacion());
        if (privada)
            *privada = std::move(p);
    }
    return r;
}

void Almacen::crear_usuario(const std::string& nombre, const std::string& password, std::string_view rol) {
    exigir_rol(rol);
    if (nombre.empty())
        throw std::invalid_argument("nombre vacío");
    if (nombre == "*")
        throw ErrorAlmacen(NOMBRE_RESERVADO);
    _exigir_desbloqueado();
    _exigir_usuarios_sanos();
    exigir_sesion();
    _exigir_rol_admin();
    if (usuarios_.contains(nombre))
        throw ErrorAlmacen("Ya existe ese usuario");
    // The derivations run before the folder is locked; the change only places their result.
    const RegistroUsuario r = _alta_usuario(*clave_boveda_, nombre, password, rol);
    _cambiar_usuarios(
        [&](Json& u) {
            _exigir_rol_admin();
            if (u.contains(nombre))
                throw ErrorAlmacen("Ya existe ese usuario");
            u[nombre] = r;
            // Another program may have changed the vault's key since the record was made: the key this
            // session holds now reaches the new user through their key pair.
            envolver_boveda(u[nombre], nombre, *clave_boveda_, _generacion());
        },
        true,
        [&] {
            return std::vector<Evento>{{.tipo = std::string(tipo_evento::USUARIO_CREADO),
                                        .nombre = nombre,
                                        .detalle = std::string(rol)}};
        });
    // A new administrator reads every restricted entry, and a user named in lists the ones naming them.
    _sellar_pendientes();
}

void Almacen::eliminar_usuario(const std::string& nombre) {
    const Hechos hechos = [&] {
        return std::vector<Evento>{{.tipo = std::string(tipo_evento::USUARIO_ELIMINADO), .nombre = nombre}};
    };
    if (!desbloqueado()) {
        _cambiar_usuarios([&](Json& u) { u.erase(nombre); }, false, hechos);
        return;
    }
    _exigir_usuarios_sanos();
    _esperar_si_anota(hechos);
    // One hold of the folder for the users, the vault under its new key and the event.
    const CerrojoDatos cerrojo = _cerrojo();
    _refrescar_usuarios();
    _exigir_usuario_vigente();
    _refrescar_boveda();
    _exigir_rol_admin();
    Json u = usuarios_;
    u.erase(nombre);
    _escribir_con_rotacion(std::move(u));
    _anotar_hechos(hechos);
}

std::vector<Secreto> Almacen::_claves_registro() const {
    _exigir_desbloqueado();
    std::vector<Secreto> r{*clave_boveda_};
    if (boveda_) {
        for (ClaveAnterior& c : claves_anteriores(*boveda_))
            r.push_back(std::move(c.clave));
        // Where an earlier form kept the record under the vault's first key.
        const std::string_view guardada = vista_de(*boveda_, CLAVE_REGISTRO);
        if (!guardada.empty()) {
            const Bytes b = _b64d(guardada);
            if (b.size() == LARGO_CLAVE)
                r.emplace_back(b.begin(), b.end());
        }
    }
    return r;
}

void Almacen::_escribir_con_rotacion(Json u) {
    // A deleted user's record come back from a copy is given nothing.
    const Json retiradas_antes = boveda_->value(CLAVES_RETIRADAS, Json::array());
    const auto retirado = [&](const Json& r) {
        return std::find(retiradas_antes.begin(), retiradas_antes.end(), r.value(M_PUBLICA, "")) !=
               retiradas_antes.end();
    };
    bool todos = true;
    for (const auto& [n, r] : u.items())
        todos = todos && (publica_de_usuario(r).has_value() || retirado(r));
    std::vector<std::string> retiradas;
    for (const auto& [n, r] : usuarios_.items())
        if (!u.contains(n) && r.is_object() && publica_de_usuario(r))
            retiradas.push_back(texto_de(r, M_PUBLICA));
    std::optional<Secreto> nueva;
    if (todos) {
        nueva = secreto_aleatorio(LARGO_CLAVE);
        for (auto& [n, r] : u.items())
            if (!retirado(r))
                envolver_boveda(r, std::string(n), *nueva, _generacion() + 1);
    }
    // The users first: until the vault is written under the new key, their password wraps still open it,
    // and after, the new wraps do. When the vault is not written the users go back as they were; should
    // that fail too, a login that finds its public wrap newer than the vault finishes the change.
    Json eliminados = usuarios_eliminados_;
    anotar_usuarios_eliminados(eliminados, usuarios_, u, opciones_.reloj());
    Json antes = usuarios_;
    Json eliminados_antes = usuarios_eliminados_;
    _escribir_usuarios(u, eliminados);
    usuarios_ = std::move(u);
    usuarios_eliminados_ = std::move(eliminados);
    _nueva_generacion();
    try {
        _escribir_boveda_rotada(nueva, todos, retiradas);
    } catch (...) {
        try {
            _escribir_usuarios(antes, eliminados_antes);
            usuarios_ = std::move(antes);
            usuarios_eliminados_ = std::move(eliminados_antes);
            _nueva_generacion();
        } catch (...) {
        }
        throw;
    }
}

void Almacen::_escribir_boveda_rotada(std::optional<Secreto>& nueva, bool todos,
                                      const std::vector<std::string>& retiradas) {
    Secreto vieja = *clave_boveda_;
    if (nueva)
        clave_boveda_ = std::move(*nueva);
    try {
        _escribir_cambio([&](Boveda& b) {
            static constexpr const char* MIEMBROS[] = {CLAVE_REGISTRO, ROTAR_CLAVE, GENERACION_CLAVE,
                                                       CLAVES_ANTERIORES, CLAVES_RETIRADAS};
            Json antes = Json::object();
            for (const char* m : MIEMBROS)
                if (b.contains(m))
                    antes[m] = b[m];
            if (todos) {
                b.erase(ROTAR_CLAVE);
                anotar_rotacion(b, vieja, opciones_.reloj());
            } else {
                b[ROTAR_CLAVE] = true;
            }
            anotar_retiradas(b, retiradas);
            return Deshacer{[](Boveda& v, Json& retirada) {
                                for (const char* m : MIEMBROS) {
                                    if (retirada.contains(m))
                                        v[m] = retirada[m];
                                    else
                                        v.erase(m);
                                }
                            },
                            std::move(antes)};
        });
    } catch (...) {
        if (clave_boveda_)
            clave_boveda_ = std::move(vieja);
        throw;
    }
}

std::uint64_t Almacen::_generacion() const {
    return boveda_ ? generacion_de(*boveda_) : 0;
}

void Almacen::_rotar_clave_boveda() {
    _exigir_desbloqueado();
    const CerrojoDatos cerrojo = _cerrojo();
    _refrescar_usuarios();
    _exigir_usuario_vigente();
    _refrescar_boveda();
    for (const auto& [n, r] : usuarios_.items())
        if (!publica_de_usuario(r))
            return;
    _escribir_con_rotacion(usuarios_);
}

void Almacen::_rotar_si_pendiente() noexcept {
    try {
        const bool a_medias = std::exchange(rotacion_a_medias_, false);
        if (desbloqueado() && (a_medias || boveda_->contains(ROTAR_CLAVE)))
            _rotar_clave_boveda();
    } catch (...) {
        // Due still: tried again at the next login.
    }
}

void Almacen::cambiar_password(const std::string& nombre, const std::string& nueva) {
    _exigir_desbloqueado();
    const auto existe = [&](const Json& u) {
        const auto it = u.find(nombre);
        if (it == u.end() || !it->is_object())
            throw ErrorAlmacen("No existe el usuario «" + nombre + "»");
    };
    // Another user's password is an administrator's change; one's own, anyone's.
    const bool propia = nombre == *usuario_activo_;
    _exigir_usuarios_sanos();
    exigir_sesion();
    if (!propia)
        _exigir_rol_admin();
    existe(usuarios_);
    // One's own key pair stays, sealed under the new password: what was wrapped to it still opens. Another
    // user's pair cannot be opened here, so a reset gives a new one.
    const RegistroUsuario alta = _alta_usuario(*clave_boveda_, nombre, nueva, ROL_USUARIO, nullptr,
                                               propia && privada_ ? &*privada_ : nullptr);
    _cambiar_usuarios(
        [&](Json& u) {
            if (!propia)
                _exigir_rol_admin();
            existe(u);
            Json& r = u[nombre];
            for (const char* m : {"salt_auth", "hash", "salt_kek", "clave_envuelta", "intentos",
                                  "bloqueado_hasta", CAMBIADO, M_PUBLICA, M_PRIVADA, M_SOBRE_BOVEDA})
                r[m] = alta[m];
        },
        true,
        [&] {
            return std::vector<Evento>{
                {.tipo = std::string(tipo_evento::PASSWORD_USUARIO), .nombre = nombre}};
        });
    // A reset gave the user a new key pair: what was wrapped to the old one goes to the new.
    _sellar_pendientes();
}

} // namespace zunvela
