#include "store/almacen.hpp"

namespace zunvela {

void Almacen::_anotar(Evento e) {
    _exigir_desbloqueado();
    const Instante t = opciones_.reloj();
    e.cuando = texto_local(t, FMT_BLOQUEO);
    if (e.usuario.empty())
        e.usuario = *usuario_activo_;
    anotar_evento(rutas_.DATOS, *clave_boveda_, e, t, opciones_.actividad);
}

bool Almacen::anotar(Evento e) noexcept {
    try {
        if (!desbloqueado())
            return false;
        const CerrojoDatos cerrojo = _cerrojo();
        _anotar(std::move(e));
        return true;
    } catch (...) {
        // The record is a witness, not a condition: whatever the user did stands without it.
        return false;
    }
}

Actividad Almacen::actividad() const {
    _exigir_admin("Solo un administrador puede ver la actividad.");
    return leer_actividad(rutas_.DATOS, *clave_boveda_, opciones_.reloj(), opciones_.actividad);
}

} // namespace zunvela
