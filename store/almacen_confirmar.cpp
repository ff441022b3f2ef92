/*
 * Checks a password against the active user's stored salt and hash; a closed session, a missing
 * user or a salt that is not base64 gives false.
 */
#include "crypto/base64.hpp"
#include "store/almacen.hpp"

namespace zunvela {

bool Almacen::confirmar_password(const std::string& password) const {
    if (!desbloqueado())
        return false;
    const auto it = usuarios_.find(*usuario_activo_);
    if (it == usuarios_.end())
        return false;
    try {
        return iguales_constante(_hash_acceso(password, _b64d(texto_de(*it, "salt_auth"))),
                                 texto_de(*it, "hash"));
    } catch (const ErrorBase64&) {
        return false;
    }
}

} // namespace zunvela
