#include "store/almacen.hpp"

#include "store/escritor_actividad.hpp"

namespace zunvela {

namespace {
constexpr std::size_t MAX_PENDIENTES = 100;
}

// Once 100 events are waiting, later ones are dropped silently; the earliest are kept.
void Almacen::_anotar_luego(Evento e) {
    if (pendientes_.size() < MAX_PENDIENTES)
        pendientes_.push_back(std::move(e));
}

Instante Almacen::_completar(Evento& e) const {
    const Instante t = opciones_.reloj();
    if (e.cuando.empty())
        e.cuando = texto_local(t, FMT_BLOQUEO);
    if (e.usuario.empty())
        e.usuario = *usuario_activo_;
    // Every user can read the record: a restricted entry goes in it by its id only.
    if (!e.entrada.empty() && !e.nombre.empty() && boveda_ && restringida(*boveda_, e.entrada, usuarios_))
        e.nombre.clear();
    return t;
}

void Almacen::_anotar(Evento e) {
    _exigir_desbloqueado();
    const Instante t = _completar(e);
    anotar_evento(rutas_.DATOS, _claves_registro(), e, t, opciones_.actividad, opciones_.equipo);
}

bool Almacen::anotar(Evento e) noexcept {
    try {
        if (!desbloqueado())
            return false;
        // After whatever is still queued, so that the record keeps the order things happened in.
        escritor_->esperar(opciones_.al_esperar);
        const CerrojoDatos cerrojo = _cerrojo();
        _anotar(std::move(e));
        return true;
    } catch (...) {
        // The record is a witness, not a condition: whatever the user did stands without it.
        return false;
    }
}

bool Almacen::anotar_pronto(Evento e) noexcept {
    try {
        if (!desbloqueado())
            return false;
        const Instante t = _completar(e);
        return escritor_->poner(std::move(e), _claves_registro(), t);
    } catch (...) {
        return false;
    }
}

void Almacen::esperar_registro() const noexcept {
    escritor_->esperar(opciones_.al_esperar);
}

Actividad Almacen::actividad() const {
    _exigir_admin("Solo un administrador puede ver la actividad.");
    esperar_registro();
    Actividad a = leer_actividad(rutas_.DATOS, _claves_registro(), opciones_.reloj(), opciones_.actividad);
    const auto nombres = nombres_de_entradas(*boveda_);
    for (Evento& e : a.eventos)
        if (e.nombre.empty() && !e.entrada.empty())
            if (const auto it = nombres.find(e.entrada); it != nombres.end())
                e.nombre = it->second;
    return a;
}

} // namespace zunvela
