#include "store/almacen.hpp"

#include "crypto/base64.hpp"
#include "store/union.hpp"

namespace zunvela {

namespace {

void exigir_rol(std::string_view rol) {
    if (rol != ROL_ADMIN && rol != ROL_USUARIO)
        throw std::invalid_argument("rol desconocido");
}

} // namespace

RegistroUsuario Almacen::_alta_usuario(const Secreto& clave, const std::string& password,
                                       std::string_view rol) const {
    const Bytes salt_auth = bytes_aleatorios(LARGO_SALT);
    const Bytes salt_kek = bytes_aleatorios(LARGO_SALT);
    DerivacionParalela kek = _derivar_kek(password, salt_kek);
    RegistroUsuario r = Json::object();
    r["rol"] = rol;
    r["salt_auth"] = _b64e(salt_auth);
    r["hash"] = _hash_acceso(password, salt_auth);
    r["salt_kek"] = _b64e(salt_kek);
    r["clave_envuelta"] = cifrar(kek.clave(), clave);
    r["creado"] = ahora();
    r["intentos"] = 0;
    r["bloqueado_hasta"] = "";
    r[CAMBIADO] = texto_local(opciones_.reloj(), FMT_BLOQUEO);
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
    const RegistroUsuario r = _alta_usuario(*clave_boveda_, password, rol);
    _cambiar_usuarios(
        [&](Json& u) {
            _exigir_rol_admin();
            if (u.contains(nombre))
                throw ErrorAlmacen("Ya existe ese usuario");
            u[nombre] = r;
        },
        true,
        [&] {
            return std::vector<Evento>{{.tipo = std::string(tipo_evento::USUARIO_CREADO),
                                        .nombre = nombre,
                                        .detalle = std::string(rol)}};
        });
}

void Almacen::eliminar_usuario(const std::string& nombre) {
    _cambiar_usuarios(
        [&](Json& u) {
            _exigir_rol_admin();
            u.erase(nombre);
        },
        false,
        [&] {
            return std::vector<Evento>{
                {.tipo = std::string(tipo_evento::USUARIO_ELIMINADO), .nombre = nombre}};
        });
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
    const RegistroUsuario alta = _alta_usuario(*clave_boveda_, nueva, ROL_USUARIO);
    _cambiar_usuarios(
        [&](Json& u) {
            if (!propia)
                _exigir_rol_admin();
            existe(u);
            Json& r = u[nombre];
            for (const char* m :
                 {"salt_auth", "hash", "salt_kek", "clave_envuelta", "intentos", "bloqueado_hasta", CAMBIADO})
                r[m] = alta[m];
        },
        true,
        [&] {
            return std::vector<Evento>{
                {.tipo = std::string(tipo_evento::PASSWORD_USUARIO), .nombre = nombre}};
        });
}

} // namespace zunvela
