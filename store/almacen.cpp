#include "store/almacen.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <new>
#include <system_error>

#include "crypto/base64.hpp"
#include "store/archivo_atomico.hpp"
#include "store/claves_usuario.hpp"
#include "store/conflictos.hpp"
#include "store/copia.hpp"
#include "store/equipo.hpp"
#include "store/escritor_actividad.hpp"
#include "store/llavero.hpp"
#include "store/papelera.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

const std::string INCORRECTOS = "Usuario o contraseña incorrectos";
const std::string CLAVE_DANADA = "Error al descifrar la bóveda (archivo dañado)";
const std::string BOVEDA_DANADA = "La bóveda está dañada. Restaura una copia de seguridad";
const std::string SIN_MEMORIA =
    "No hay memoria suficiente para abrir la bóveda. Cierra otros programas y vuelve a intentarlo.";
const std::string YA_HAY_ADMIN =
    "Otro ZunVELA acaba de crear el administrador de esta carpeta de datos. Entra con "
    "ese usuario.";
constexpr int MAX_INTENTOS = 5;
constexpr auto DURACION_BLOQUEO = std::chrono::minutes(5);

// What login needs from a record; absent when the record is damaged.
struct DatosAcceso {
    Bytes salt_auth;
    std::string hash;
    Bytes salt_kek;
    std::string clave_envuelta;
    int intentos = 0;
    std::optional<Instante> bloqueado_hasta;
    // A lock-out end that cannot be read: no lock-out, written back readable at the record's next change.
    bool bloqueo_ilegible = false;
    // An end further off than a whole lock-out (a clock that was wrong where it was written): cut to one
    // lock-out from now, and written back so cut.
    bool bloqueo_excesivo = false;
};

// The end of a lock-out written at most DURACION_BLOQUEO before `t`. The stored local time has no offset:
// in the hour the clocks go back it names two instants, and the one that is not after `t` plus a whole
// lock-out is the one that was meant.
std::optional<Instante> fin_de_bloqueo(std::string_view texto, Instante t) {
    const std::vector<Instante> lecturas = lecturas_local(texto, FMT_BLOQUEO);
    if (lecturas.empty())
        return std::nullopt;
    for (auto it = lecturas.rbegin(); it != lecturas.rend(); ++it)
        if (*it <= t + DURACION_BLOQUEO)
            return *it;
    return lecturas.front();
}

std::optional<std::string> texto_requerido(const Json& r, std::string_view miembro) {
    const auto it = r.find(miembro);
    if (it == r.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

std::optional<DatosAcceso> leer_acceso(const Json& r, Instante t) {
    if (!r.is_object())
        return std::nullopt;
    const auto salt_auth = texto_requerido(r, "salt_auth");
    const auto hash = texto_requerido(r, "hash");
    const auto salt_kek = texto_requerido(r, "salt_kek");
    const auto envuelta = texto_requerido(r, "clave_envuelta");
    if (!salt_auth || !hash || !salt_kek || !envuelta)
        return std::nullopt;
    DatosAcceso d;
    try {
        d.salt_auth = _b64d(*salt_auth);
        d.salt_kek = _b64d(*salt_kek);
        _b64d(*hash);
        _b64d(*envuelta);
    } catch (const ErrorBase64&) {
        return std::nullopt;
    }
    if (d.salt_auth.size() != LARGO_SALT || d.salt_kek.size() != LARGO_SALT)
        return std::nullopt;
    d.hash = *hash;
    d.clave_envuelta = *envuelta;
    // A missing count counts as none; a missing lock-out end as no lock-out.
    if (const auto it = r.find("intentos"); it != r.end()) {
        if (!it->is_number_integer())
            return std::nullopt;
        // Only "five or more" matters; a huge count must neither overflow nor wrap.
        const auto n = it->is_number_unsigned() ? it->get<std::uint64_t>() : std::uint64_t{0};
        const auto s = it->is_number_unsigned() ? std::int64_t{0} : it->get<std::int64_t>();
        d.intentos = it->is_number_unsigned()
                         ? static_cast<int>(std::min<std::uint64_t>(n, MAX_INTENTOS))
                         : static_cast<int>(std::clamp<std::int64_t>(s, 0, MAX_INTENTOS));
    }
    if (const auto it = r.find("bloqueado_hasta"); it != r.end()) {
        // A lock-out is a delay, not a secret: an end that cannot be read shuts nobody out.
        if (!it->is_string())
            d.bloqueo_ilegible = true;
        else if (const auto& texto = it->get_ref<const std::string&>(); !texto.empty()) {
            d.bloqueado_hasta = fin_de_bloqueo(texto, t);
            d.bloqueo_ilegible = !d.bloqueado_hasta;
            // Whole seconds, as the end is written.
            const Instante tope = std::chrono::floor<std::chrono::seconds>(t + DURACION_BLOQUEO);
            if (d.bloqueado_hasta && *d.bloqueado_hasta > tope) {
                d.bloqueado_hasta = tope;
                d.bloqueo_excesivo = true;
            }
        }
    }
    return d;
}

std::string mensaje_bloqueo(Instante hasta, Instante t) {
    const double segundos = std::chrono::duration<double>(hasta - t).count();
    const int minutos = static_cast<int>(std::floor(segundos / 60)) + 1;
    return "Cuenta bloqueada. Inténtalo en " + std::to_string(minutos) + " min";
}

// The users map of the file's text, and its deletions into `eliminados` when asked; throws when the text is
// not a users file.
Json usuarios_de(const std::string& texto, Json* eliminados = nullptr) {
    const Json doc = leer_json(texto);
    if (!doc.is_object())
        throw ErrorArchivo("no es un objeto");
    if (eliminados) {
        const auto e = doc.find(ELIMINADOS);
        *eliminados = e != doc.end() && e->is_object() ? *e : Json::object();
    }
    const auto it = doc.find("usuarios");
    if (it == doc.end())
        return Json::object();
    if (!it->is_object())
        throw ErrorArchivo("\"usuarios\" no es un objeto");
    return *it;
}

// Wipes a working copy of the vault unless it was handed over.
struct CopiaOlvidable {
    Json& j;
    bool entregada = false;
    ~CopiaOlvidable() {
        if (!entregada)
            olvidar(j);
    }
};

// The vault document of a decrypted vault file; ErrorAlmacen when the text is not one.
Boveda boveda_de_claro(std::string_view claro) {
    Boveda b;
    CopiaOlvidable guarda{b};
    try {
        b = leer_json_con_relleno(claro);
    } catch (const Json::exception&) {
        throw ErrorAlmacen(BOVEDA_DANADA);
    }
    if (!b.is_object())
        throw ErrorAlmacen(BOVEDA_DANADA);
    if (!b.contains("entradas"))
        b["entradas"] = Json::array();
    if (!b.contains("categorias"))
        b["categorias"] = CATEGORIAS_INI();
    const Json& entradas = b["entradas"];
    const Json& categorias = b["categorias"];
    if (!entradas.is_array() || !categorias.is_array())
        throw ErrorAlmacen(BOVEDA_DANADA);
    for (const Json& e : entradas)
        if (!e.is_object())
            throw ErrorAlmacen(BOVEDA_DANADA);
    for (const Json& c : categorias)
        if (!c.is_object())
            throw ErrorAlmacen(BOVEDA_DANADA);
    guarda.entregada = true;
    return b;
}

} // namespace

PruebaCopia probar_copia(std::string_view texto, const std::string* boveda, const std::string& nombre,
                         const std::string& password, int iteraciones) {
    Json usuarios;
    try {
        usuarios = usuarios_de(std::string(texto));
    } catch (const std::exception&) {
        return PruebaCopia::sin_admin;
    }
    const auto it = usuarios.find(nombre);
    if (it == usuarios.end() || !it->is_object() || texto_requerido(*it, "rol") != ROL_ADMIN)
        return PruebaCopia::sin_admin;
    const auto datos = leer_acceso(*it, Instante{});
    if (!datos)
        return PruebaCopia::clave_danada;

    DerivacionParalela kek(password, datos->salt_kek, iteraciones);
    if (!iguales_constante(hash_acceso(password, datos->salt_auth, iteraciones), datos->hash)) {
        kek.descartar();
        return PruebaCopia::password_incorrecta;
    }
    const Secreto clave_kek = kek.clave();
    Secreto clave;
    try {
        clave = descifrar(clave_kek, datos->clave_envuelta);
    } catch (const ErrorDescifrado&) {
        return PruebaCopia::clave_danada;
    }
    if (clave.size() != LARGO_CLAVE)
        return PruebaCopia::clave_danada;
    if (!boveda)
        return PruebaCopia::abre;

    Secreto claro;
    try {
        try {
            claro = descifrar(clave, *boveda, RELLENO_JSON);
        } catch (const ErrorDescifrado&) {
            // A vault key changed since this administrator last logged in: wrapped to their key pair.
            const auto privada = abrir_privada(*it, nombre, clave_kek);
            const auto publica = privada ? abrir_boveda_publica(*it, nombre, *privada) : std::nullopt;
            if (!publica)
                throw;
            claro = descifrar(*publica, *boveda, RELLENO_JSON);
        }
    } catch (const ErrorDescifrado&) {
        return PruebaCopia::boveda_ajena;
    }
    try {
        Boveda b = boveda_de_claro(
            std::string_view(reinterpret_cast<const char*>(claro.data()), claro.size() - RELLENO_JSON));
        olvidar(b);
    } catch (const std::exception&) {
        // What a login would answer the same way: "la bóveda está dañada".
        return PruebaCopia::boveda_danada;
    }
    return PruebaCopia::abre;
}

bool usuarios_restaurables(std::string_view texto) {
    Json usuarios;
    try {
        usuarios = usuarios_de(std::string(texto));
    } catch (const std::exception&) {
        return false;
    }
    if (usuarios.empty())
        return false;
    for (const Json& r : usuarios)
        if (!leer_acceso(r, Instante{}))
            return false;
    return true;
}

Almacen::Almacen(const Rutas& r, OpcionesAlmacen opciones)
    : rutas_(r)
    , opciones_(std::move(opciones))
    , escritor_(std::make_unique<EscritorActividad>(rutas_.DATOS, opciones_.espera_cerrojo,
                                                    opciones_.actividad, opciones_.equipo)) {
    crear_carpeta(rutas_.DATOS);
    sincronizada_ = carpeta_sincronizada(rutas_.DATOS);
    // A restore cut short by a crash is finished (or undone) before anything is read.
    try {
        completar_restauracion(rutas_, opciones_.espera_cerrojo, opciones_.al_esperar);
    } catch (const std::exception&) {
        // Tried again at the next start; what is read now is whatever is on disk.
    }
    cargar_usuarios();
}

Almacen::~Almacen() {
    // Quietly: the window that would be kept painting may be going too.
    escritor_->esperar();
    bloquear();
    if (descarte_.joinable())
        descarte_.join();
}

std::string Almacen::_mensaje_usuarios_danados() const {
    return "El archivo de usuarios «" + rutas_.F_USUARIOS.string() +
           "» está dañado o no se puede leer. No se ha modificado; restaura una copia de seguridad.";
}

void Almacen::cargar_usuarios() {
    _nueva_generacion();
    usuarios_ = Json::object();
    usuarios_eliminados_ = Json::object();
    error_usuarios_.clear();
    huella_usuarios_.reset();
    try {
        const auto texto = leer_si_existe(rutas_.F_USUARIOS);
        if (texto)
            usuarios_ = usuarios_de(*texto, &usuarios_eliminados_);
        huella_usuarios_ = huella(texto);
    } catch (const std::exception& e) {
        usuarios_ = Json::object();
        // Another account's file is not a damaged one.
        error_usuarios_ =
            sin_permiso(e) ? mensaje_sin_permiso(rutas_.F_USUARIOS) : _mensaje_usuarios_danados();
    }
}

void Almacen::_refrescar_usuarios() {
    std::optional<std::string> texto;
    Huella h;
    Json fresco = Json::object();
    Json eliminados = Json::object();
    try {
        texto = leer_si_existe(rutas_.F_USUARIOS, MAX_LECTURA, huella_usuarios_.has_value());
        h = huella(texto);
        if (h == huella_usuarios_)
            return;
        if (texto)
            fresco = usuarios_de(*texto, &eliminados);
    } catch (const std::bad_alloc&) {
        // Short of memory is no damage: told so, the user might restore an old backup over a sound file.
        throw;
    } catch (const std::exception& e) {
        throw ErrorAlmacen(sin_permiso(e) ? mensaje_sin_permiso(rutas_.F_USUARIOS)
                                          : _mensaje_usuarios_danados());
    }
    usuarios_ = std::move(fresco);
    usuarios_eliminados_ = std::move(eliminados);
    huella_usuarios_ = h;
    _nueva_generacion();
}

void Almacen::guardar_usuarios() {
    _exigir_usuarios_sanos();
    const CerrojoDatos cerrojo = _cerrojo();
    _refrescar_usuarios();
    _escribir_usuarios(usuarios_, usuarios_eliminados_);
}

bool Almacen::hay_usuarios() const {
    return !usuarios_danados() && !usuarios_.empty();
}

bool Almacen::es_admin(std::string_view nombre) const {
    if (nombre.empty()) {
        if (!usuario_activo_)
            return false;
        nombre = *usuario_activo_;
    }
    const auto it = usuarios_.find(nombre);
    return it != usuarios_.end() && texto_de(*it, "rol") == ROL_ADMIN;
}

void Almacen::_exigir_usuarios_sanos() const {
    if (usuarios_danados())
        throw ErrorAlmacen(error_usuarios_);
}

void Almacen::_exigir_desbloqueado() const {
    if (!desbloqueado())
        throw std::logic_error("la bóveda está bloqueada");
}

void Almacen::_exigir_admin(const char* motivo) const {
    _exigir_desbloqueado();
    if (!es_admin())
        throw ErrorAlmacen(motivo);
}

namespace {

// A data file was replaced between the read a change started from and the write of that change.
struct ArchivoReemplazado {};

// Run right before a change replaces `ruta`: the folder's lock holds only this computer's programs, and a
// sync engine may have put another computer's version in place meanwhile, which the write would silently
// drop (the engine would take the write for the newer version and leave no conflict copy). The change is
// then made again on that version.
std::function<void()> sin_reemplazo(const fs::path& ruta, const FirmaArchivo* leida,
                                    const std::function<void()>& prueba) {
    return [&ruta, leida, &prueba] {
        if (prueba)
            prueba();
        if (leida && !(firma_archivo(ruta) == *leida))
            throw ArchivoReemplazado{};
    };
}

} // namespace

void Almacen::_escribir_usuarios(const Json& usuarios, const Json& eliminados, const FirmaArchivo* leida) {
    const std::string texto = texto_usuarios(usuarios, eliminados);
    // Nothing that can fail comes after the write, or memory would differ from the file it just wrote.
    const Huella h = huella(texto);
    escribir_atomico(
        rutas_.F_USUARIOS, [&](const std::function<void(std::string_view)>& escribir) { escribir(texto); },
        Alcance::carpeta, MAX_LECTURA,
        sin_reemplazo(rutas_.F_USUARIOS, leida, opciones_.antes_de_reemplazar));
    huella_usuarios_ = h;
}

namespace {

// Written, encrypted and encoded piece by piece: the whole plaintext of a large vault is never held.
void sellar_por_partes(const Boveda& b, SelladoPorPartes& sellado, std::size_t& largo_claro) {
    TextoPorTrozos claro([&](std::string_view pieza) {
        sellado.anadir({reinterpret_cast<const unsigned char*>(pieza.data()), pieza.size()});
    });
    texto_boveda(b, claro);
    claro.vaciar();
    largo_claro = claro.size();
}

} // namespace

std::string Almacen::_sellar(const Boveda& b, const Secreto& clave) const {
    SelladoPorPartes sellado(clave, largo_claro_ + largo_claro_ / 8);
    sellar_por_partes(b, sellado, largo_claro_);
    return sellado.terminar();
}

Huella Almacen::_sellar(const Boveda& b, const Secreto& clave,
                        const std::function<void(std::string_view)>& escribir) const {
    HuellaPorPartes h;
    SelladoPorPartes sellado(clave, [&](std::string_view pieza) {
        h.anadir(pieza);
        escribir(pieza);
    });
    sellar_por_partes(b, sellado, largo_claro_);
    const std::string resto = sellado.terminar();
    h.anadir(resto);
    escribir(resto);
    return h.terminar();
}

void Almacen::_cambiar_usuarios(const std::function<void(Json&)>& cambio, bool envuelve_clave,
                                const Hechos& hechos) {
    _cambiar_usuarios([&](Json& u, Json&) { cambio(u); }, envuelve_clave, hechos);
}

void Almacen::_cambiar_usuarios(const std::function<void(Json&, Json&)>& cambio, bool envuelve_clave,
                                const Hechos& hechos) {
    _exigir_usuarios_sanos();
    _esperar_si_anota(hechos);
    const CerrojoDatos cerrojo = _cerrojo();
    Json nuevo, eliminados;
    for (int vez = 1;; ++vez) {
        const FirmaArchivo leida = firma_archivo(rutas_.F_USUARIOS);
        _refrescar_usuarios();
        _exigir_usuario_vigente();
        if (envuelve_clave)
            _exigir_clave_vigente();
        nuevo = usuarios_;
        eliminados = usuarios_eliminados_;
        cambio(nuevo, eliminados);
        anotar_usuarios_eliminados(eliminados, usuarios_, nuevo, opciones_.reloj());
        try {
            _escribir_usuarios(nuevo, eliminados, &leida);
            break;
        } catch (const ArchivoReemplazado&) {
            if (vez == REINTENTOS_REEMPLAZO)
                throw ErrorAlmacen(REEMPLAZADO_SIN_PARAR);
        }
    }
    usuarios_ = std::move(nuevo);
    usuarios_eliminados_ = std::move(eliminados);
    _nueva_generacion();
    _anotar_hechos(hechos);
}

void Almacen::_esperar_si_anota(const Hechos& hechos) const noexcept {
    if (hechos && desbloqueado())
        escritor_->esperar(opciones_.al_esperar);
}

void Almacen::_anotar_hechos(const Hechos& hechos) noexcept {
    if (!hechos || !desbloqueado())
        return;
    try {
        for (Evento& e : hechos())
            _anotar(std::move(e));
    } catch (...) {
        // The record is a witness, not a condition.
    }
}

void Almacen::_exigir_usuario_vigente() {
    if (!desbloqueado())
        return;
    const auto it = usuarios_.find(*usuario_activo_);
    if (it != usuarios_.end() && it->is_object() && texto_de(*it, "creado") == alta_activa_)
        return;
    // Possibly under the folder's lock: the queued events are not waited for here.
    _cerrar();
    throw ErrorUsuarioEliminado();
}

void Almacen::_exigir_rol_admin() const {
    if (admin_al_entrar_ && !es_admin())
        throw ErrorRolRetirado();
}

void Almacen::exigir_sesion(bool admin) {
    if (!desbloqueado())
        return;
    _refrescar_usuarios();
    _exigir_usuario_vigente();
    if (admin && !es_admin())
        throw ErrorRolRetirado();
}

CerrojoDatos Almacen::_cerrojo() const {
    return CerrojoDatos(rutas_.DATOS, opciones_.espera_cerrojo, opciones_.al_esperar, opciones_.equipo);
}

void Almacen::_exigir_clave_vigente() {
    _exigir_desbloqueado();
    const auto blob = leer_si_existe(rutas_.F_BOVEDA, opciones_.tope_boveda, huella_boveda_.has_value());
    if (!blob || huella(blob) == huella_boveda_)
        return;
    try {
        descifrar(*clave_boveda_, *blob);
    } catch (const ErrorDescifrado&) {
        // An earlier key's file, in a synced folder, is merged into this key's at the next look.
        for (const Secreto& k : _claves_viejas()) {
            try {
                descifrar(k, *blob);
                return;
            } catch (const ErrorDescifrado&) {
            }
        }
        // A user wrapping the old key would never open the vault now on disk.
        if (!_tomar_clave_nueva(*blob))
            throw ErrorBovedaAjena();
    }
}

Boveda Almacen::_abrir_boveda(std::string&& blob) const {
    return _abrir_boveda(std::move(blob), *clave_boveda_);
}

Boveda Almacen::_abrir_boveda(std::string&& blob, const Secreto& clave) const {
    // Decrypted with the room the reader needs behind it, so that it reads the plaintext where it is.
    const Secreto claro = descifrar(clave, blob, RELLENO_JSON);
    std::string().swap(blob);
    largo_claro_ = claro.size() - RELLENO_JSON;
    Boveda b = boveda_de_claro(std::string_view(reinterpret_cast<const char*>(claro.data()), largo_claro_));
    if (privada_) {
        CopiaOlvidable guarda{b};
        abrir_selladas(b, *usuario_activo_, *privada_, llaves_);
        guarda.entregada = true;
    }
    return b;
}

void Almacen::_sellar_pendientes() noexcept {
    try {
        if (desbloqueado() && por_sellar(*boveda_, usuarios_, llaves_))
            guardar_boveda();
    } catch (...) {
        // Sealed at the next change of the vault.
    }
}

SinSellar Almacen::sin_sellar() const {
    _exigir_admin("Solo un administrador puede ver qué entradas faltan por sellar.");
    return zunvela::sin_sellar(*boveda_, usuarios_);
}

bool Almacen::_refrescar_boveda(bool unir_lo_tenido) {
    _exigir_desbloqueado();
    // A change mostly finds the file as this program left it: hashed as it is read, without holding it.
    if (huella_boveda_ && huella_leida(rutas_.F_BOVEDA) == huella_boveda_)
        return false;
    auto blob = leer_si_existe(rutas_.F_BOVEDA, opciones_.tope_boveda, huella_boveda_.has_value());
    const Huella h = huella(blob);
    return _adoptar_boveda(std::move(blob), h, unir_lo_tenido);
}

bool Almacen::_adoptar_boveda(std::optional<std::string>&& blob, const Huella& h, bool unir_lo_tenido) {
    if (h == huella_boveda_)
        return false;
    Boveda b;
    CopiaOlvidable guarda{b};
    bool vieja = false;
    try {
        if (!blob)
            throw ErrorDescifrado();
        AperturaAjena a = _abrir_ajena(std::move(*blob));
        b = std::move(a.boveda);
        vieja = a.vieja || a.hermana;
        if (a.nueva)
            clave_boveda_ = std::move(*a.nueva);
        if (a.hermana)
            _anotar_hermana(b, *a.hermana);
    } catch (const ErrorDescifrado&) {
        _cerrar();
        throw ErrorBovedaAjena();
    } catch (const ErrorAlmacen&) {
        _cerrar();
        throw ErrorBovedaAjena(BOVEDA_DANADA);
    }
    // An engine's check of a file and its rename are not one step with ours: another computer's file can
    // land over this program's last write with no conflict copy. What this program held is then merged in,
    // as a conflict copy would be; when this program's own file moved on, that merge changes nothing.
    // An earlier key's file is always merged: what this session holds is newer by construction.
    if ((unir_lo_tenido || vieja) && boveda_->is_object()) {
        const ResultadoUnion u = unir_bovedas(b, *boveda_);
        llevar_llavero(b, *boveda_);
        recuperado_ = recuperado_ || vieja || u.anadidas + u.cambiadas + u.eliminadas > 0;
    }
    const bool cambio = b != *boveda_;
    _descartar(std::move(*boveda_));
    boveda_ = std::move(b);
    guarda.entregada = true;
    huella_boveda_ = h;
    _nueva_generacion();
    devolver_memoria_libre();
    return cambio;
}

void Almacen::_escribir_lo_recuperado() {
    if (!recuperado_)
        return;
    _cambiar_boveda([](Boveda&) { return Deshacer{}; });
    _rotar_si_pendiente();
    _completar_sobres();
}

bool Almacen::refrescar_boveda() {
    if (!desbloqueado())
        return false;
    const bool cambio = _refrescar_boveda(sincronizada_);
    _escribir_lo_recuperado();
    return _unir_conflictos() || cambio;
}

bool Almacen::adoptar_boveda(std::optional<std::string> blob, const Huella& h) {
    if (!desbloqueado())
        return false;
    const bool cambio = _adoptar_boveda(std::move(blob), h, sincronizada_);
    _escribir_lo_recuperado();
    return _unir_conflictos() || cambio;
}

void Almacen::_cambiar_boveda(const std::function<Deshacer(Boveda&)>& cambio, const Hechos& hechos) {
    _exigir_desbloqueado();
    _esperar_si_anota(hechos);
    const CerrojoDatos cerrojo = _cerrojo();
    for (int vez = 1;; ++vez) {
        // Looked at before it is read: a replacement after this is seen at the write.
        const FirmaArchivo leida = firma_archivo(rutas_.F_BOVEDA);
        // The users first: a user deleted elsewhere finds the vault under a key they no longer have.
        _refrescar_usuarios();
        _exigir_usuario_vigente();
        _refrescar_boveda(sincronizada_);
        try {
            if (_escribir_cambio(cambio, &leida))
                _anotar_hechos(hechos);
            else if (recuperado_)
                _escribir_cambio([](Boveda&) { return Deshacer{}; }, &leida);
            recuperado_ = false;
            return;
        } catch (const ArchivoReemplazado&) {
            if (vez == REINTENTOS_REEMPLAZO)
                throw ErrorAlmacen(REEMPLAZADO_SIN_PARAR);
        }
    }
}

bool Almacen::_escribir_cambio(const std::function<Deshacer(Boveda&)>& cambio, const FirmaArchivo* leida) {
    // Until the file holds the change, the open document must come back to what the file holds: by the
    // change's own undo while that can be trusted, else read again from the file (nobody else writes it while
    // the folder is held).
    std::optional<Deshacer> deshacer;
    std::optional<Json> papelera;
    try {
        deshacer = cambio(*boveda_);
        if (deshacer->sin_cambio)
            return false;
        // What was deleted long enough ago leaves with any change; the trash is small enough to copy.
        papelera = copia_de_papelera(*boveda_);
        caducar_papelera(*boveda_, opciones_.reloj());
        _nueva_generacion();
        Huella h;
        // Straight into the file: a large vault's blob is never held whole either.
        {
            // Restricted entries go to disk sealed for their readers, and come back as they were.
            VistaSellada vista(*boveda_, usuarios_, llaves_, texto_local(opciones_.reloj(), FMT_BLOQUEO));
            escribir_atomico(
                rutas_.F_BOVEDA,
                [&](const std::function<void(std::string_view)>& escribir) {
                    h = _sellar(*boveda_, *clave_boveda_, escribir);
                },
                Alcance::carpeta, opciones_.tope_boveda,
                sin_reemplazo(rutas_.F_BOVEDA, leida, opciones_.antes_de_reemplazar));
            vista.escrita();
        }
        huella_boveda_ = h;
    } catch (...) {
        _volver_al_archivo(deshacer ? &*deshacer : nullptr, papelera ? &*papelera : nullptr);
        throw;
    }
    olvidar(deshacer->retirada);
    olvidar(*papelera);
    return true;
}

void Almacen::_volver_al_archivo(Deshacer* deshacer, Json* papelera) noexcept {
    _nueva_generacion();
    bool deshecho = deshacer != nullptr;
    if (deshecho) {
        try {
            if (papelera)
                reponer_papelera(*boveda_, *papelera);
            if (deshacer->accion)
                deshacer->accion(*boveda_, deshacer->retirada);
        } catch (...) {
            deshecho = false;
        }
        olvidar(deshacer->retirada);
    }
    if (papelera)
        olvidar(*papelera);
    if (deshecho)
        return;
    try {
        cargar_boveda();
    } catch (...) {
        // Nothing of what memory holds may ever be written now.
        _cerrar();
    }
}

void Almacen::_nueva_generacion() noexcept {
    static std::atomic<std::uint64_t> contador{0};
    generacion_ = ++contador;
}

void Almacen::_descartar(Boveda&& vieja) noexcept {
    if (descarte_.joinable())
        descarte_.join();
    Boveda* b = nullptr;
    try {
        b = new Boveda(std::move(vieja));
        descarte_ = std::thread([b] {
            olvidar(*b);
            delete b;
            devolver_memoria_libre();
        });
    } catch (...) {
        // No thread: wiped and freed here.
        olvidar(b ? *b : vieja);
        delete b;
    }
}

std::optional<fs::path> Almacen::_apartar_boveda_huerfana() const {
    std::error_code ec;
    if (!fs::exists(rutas_.F_BOVEDA, ec) && !ec)
        return std::nullopt;
    const std::string base =
        rutas_.F_BOVEDA.filename().string() + ".huerfana-" + texto_local(opciones_.reloj(), "%Y%m%d-%H%M%S");
    fs::path destino = rutas_.F_BOVEDA.parent_path() / base;
    for (int n = 2; fs::exists(destino, ec); ++n)
        destino = rutas_.F_BOVEDA.parent_path() / (base + "-" + std::to_string(n));
    fs::rename(rutas_.F_BOVEDA, destino, ec);
    if (ec)
        throw ErrorArchivo("No se pudo apartar la bóveda anterior «" + rutas_.F_BOVEDA.string() +
                           "»: " + ec.message());
    return destino;
}

std::optional<fs::path> Almacen::crear_primer_admin(const std::string& nombre, const std::string& password) {
    _exigir_usuarios_sanos();
    if (hay_usuarios())
        throw std::logic_error("ya hay usuarios");
    if (nombre.empty())
        throw std::invalid_argument("nombre vacío");
    if (nombre == "*")
        throw ErrorAlmacen(NOMBRE_RESERVADO);
    Secreto clave = secreto_aleatorio(LARGO_CLAVE);
    Json usuarios = Json::object();
    Secreto privada;
    usuarios[nombre] = _alta_usuario(clave, nombre, password, ROL_ADMIN, &privada);
    Boveda b = boveda_nueva();
    const std::string blob = _sellar(b, clave);
    // Everything the store takes on is made before the files are written: nothing may fail after them.
    const Huella huella_blob = huella(blob);
    std::string activo = nombre;
    std::string alta = texto_de(usuarios[nombre], "creado");

    const CerrojoDatos cerrojo = _cerrojo();
    // Another program may have finished its own setup meanwhile.
    _refrescar_usuarios();
    if (hay_usuarios())
        throw ErrorAlmacen(YA_HAY_ADMIN);
    // A vault without users would be lost to the new one: keep it beside, under a name that says so.
    auto apartada = _apartar_boveda_huerfana();
    escribir_atomico(rutas_.F_BOVEDA, blob, Alcance::carpeta, opciones_.tope_boveda);
    try {
        _escribir_usuarios(usuarios);
    } catch (...) {
        std::error_code ec;
        fs::remove(rutas_.F_BOVEDA, ec);
        throw;
    }
    huella_boveda_ = huella_blob;
    usuarios_ = std::move(usuarios);
    clave_boveda_ = std::move(clave);
    privada_ = std::move(privada);
    boveda_ = std::move(b);
    usuario_activo_ = std::move(activo);
    alta_activa_ = std::move(alta);
    admin_al_entrar_ = es_admin();
    _nueva_generacion();
    try {
        _anotar({.tipo = std::string(tipo_evento::USUARIO_CREADO),
                 .nombre = nombre,
                 .detalle = std::string(ROL_ADMIN)});
    } catch (...) {
        // As anywhere else, the setup stands without its record.
    }
    return apartada;
}

ResultadoLogin Almacen::login(const std::string& nombre, const std::string& password) {
    try {
        return _entrar(nombre, password);
    } catch (const std::bad_alloc&) {
        // Neither a wrong password nor a damaged file; whatever got unlocked on the way is dropped.
        _cerrar();
        return {false, SIN_MEMORIA};
    }
}

ResultadoLogin Almacen::_entrar(const std::string& nombre, const std::string& password) {
    if (usuarios_danados())
        return {false, error_usuarios_};
    // Failures and lock-outs counted by other programs count here too.
    try {
        _refrescar_usuarios();
    } catch (const ErrorVisible& e) {
        return {false, e.what()};
    }
    const auto it = usuarios_.find(nombre);
    if (it == usuarios_.end())
        return {false, INCORRECTOS};
    const Instante t = opciones_.reloj();
    auto datos = leer_acceso(*it, t);
    if (!datos)
        return {false, CLAVE_DANADA};

    if (datos->bloqueado_hasta && t < *datos->bloqueado_hasta) {
        if (datos->bloqueo_excesivo)
            _acortar_bloqueo(nombre, t);
        return {false, mensaje_bloqueo(*datos->bloqueado_hasta, t)};
    }

    DerivacionParalela kek = _derivar_kek(password, datos->salt_kek);
    if (!iguales_constante(_hash_acceso(password, datos->salt_auth), datos->hash)) {
        // Answer now; the key nobody needs is wiped by its thread.
        kek.descartar();
        descartada_.reset();
        descartada_.emplace(std::move(kek));
        // Counted on the record as it is on disk now, so that failures made elsewhere meanwhile add up.
        std::string mensaje = INCORRECTOS;
        bool bloqueada = false;
        try {
            _cambiar_usuarios([&](Json& u) {
                const auto r = u.find(nombre);
                const auto fresco = r == u.end() ? std::nullopt : leer_acceso(*r, t);
                if (!fresco)
                    return;
                if (fresco->bloqueado_hasta && t < *fresco->bloqueado_hasta) {
                    mensaje = mensaje_bloqueo(*fresco->bloqueado_hasta, t);
                    return;
                }
                // A lock-out that has run out starts the count again.
                const bool vencido = fresco->bloqueado_hasta.has_value();
                const int intentos = (vencido ? 0 : fresco->intentos) + 1;
                (*r)["intentos"] = intentos;
                if (intentos >= MAX_INTENTOS) {
                    bloqueada = true;
                    (*r)["bloqueado_hasta"] = texto_local(t + DURACION_BLOQUEO, FMT_BLOQUEO);
                    mensaje = "5 intentos fallidos: cuenta bloqueada 5 minutos";
                } else {
                    if (vencido || fresco->bloqueo_ilegible)
                        (*r)["bloqueado_hasta"] = "";
                    mensaje = INCORRECTOS + " (" + std::to_string(intentos) + "/5)";
                }
            });
        } catch (const ErrorVisible& e) {
            return {false, e.what()};
        }
        const std::string cuando = texto_local(t, FMT_BLOQUEO);
        _anotar_luego({.cuando = cuando, .usuario = nombre, .tipo = std::string(tipo_evento::LOGIN_FALLIDO)});
        if (bloqueada)
            _anotar_luego(
                {.cuando = cuando, .usuario = nombre, .tipo = std::string(tipo_evento::BLOQUEO_CUENTA)});
        return {false, mensaje};
    }

    const Secreto clave_kek = kek.clave();
    Secreto clave;
    std::optional<Secreto> privada;
    try {
        clave = descifrar(clave_kek, datos->clave_envuelta);
        privada = abrir_privada(*it, nombre, clave_kek);
    } catch (const ErrorDescifrado&) {
        return {false, CLAVE_DANADA};
    }
    if (clave.size() != LARGO_CLAVE)
        return {false, CLAVE_DANADA};
    // After a user's deletion the vault key is new, and this user's password wrap still holds the old one
    // until now: the key wrapped to the user's public key is the one tried next.
    std::optional<Secreto> clave_publica;
    if (privada)
        clave_publica = abrir_boveda_publica(*it, nombre, *privada);
    if (clave_publica && *clave_publica == clave)
        clave_publica.reset();

    std::optional<std::string> rechazo;
    const auto confirmar = [&](Json& u) {
        rechazo.reset();
        const auto r = u.find(nombre);
        const auto fresco = r == u.end() ? std::nullopt : leer_acceso(*r, t);
        // Deleted, given another password or locked out by another program since the password was tested.
        if (!fresco || fresco->hash != datos->hash) {
            rechazo = INCORRECTOS;
            return;
        }
        if (fresco->bloqueado_hasta && t < *fresco->bloqueado_hasta) {
            rechazo = mensaje_bloqueo(*fresco->bloqueado_hasta, t);
            return;
        }
        if (fresco->intentos != 0)
            (*r)["intentos"] = 0;
        if (fresco->bloqueado_hasta || fresco->bloqueo_ilegible)
            (*r)["bloqueado_hasta"] = "";
    };
    try {
        // A login with no failures to reset writes nothing, so a vault on a read-only medium or a full disk
        // can still be opened and read.
        _refrescar_usuarios();
        Json sin_cambio = usuarios_;
        confirmar(sin_cambio);
        if (!rechazo && sin_cambio != usuarios_)
            _cambiar_usuarios(confirmar);
    } catch (const ErrorVisible& e) {
        return {false, e.what()};
    }
    if (rechazo)
        return {false, *rechazo};
    clave_boveda_ = std::move(clave);
    privada_ = std::move(privada);
    usuario_activo_ = nombre;
    alta_activa_ = texto_de(usuarios_[nombre], "creado");
    admin_al_entrar_ = es_admin();
    try {
        try {
            cargar_boveda();
        } catch (const ErrorDescifrado&) {
            // The password wrap is the user's own; a public one anybody could have written, so it is taken
            // only for a vault the first one no longer opens, and that knows the first as an earlier key.
            if (!_cargar_con_clave_nueva())
                throw;
            clave_publica.reset();
        }
        rotacion_a_medias_ = clave_publica && generacion_sobre(usuarios_[nombre]) > _generacion();
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        bloquear();
        return {false, sin_permiso(e) ? mensaje_sin_permiso(rutas_.F_BOVEDA) : BOVEDA_DANADA};
    }
    _poner_al_dia(nombre, clave_kek, datos->hash);
    _rotar_si_pendiente();
    _completar_sobres();
    _sellar_pendientes();
    _unir_conflictos();
    std::vector<Evento> eventos = std::move(pendientes_);
    pendientes_.clear();
    eventos.push_back({.tipo = std::string(tipo_evento::LOGIN)});
    for (Evento& e : eventos)
        anotar(std::move(e));
    return {true, ""};
}

void Almacen::_poner_al_dia(const std::string& nombre, std::span<const unsigned char> kek,
                            const std::string& hash) {
    std::optional<Secreto> nueva_privada;
    const auto poner = [&](Json& u) {
        const auto r = u.find(nombre);
        // Given another password meanwhile: that one's wraps are not this session's to write.
        if (r == u.end() || !r->is_object() || texto_de(*r, "hash") != hash)
            return;
        if (!publica_de_usuario(*r)) {
            nueva_privada = dar_par(*r, nombre, kek, *clave_boveda_, _generacion());
        } else if (privada_) {
            const auto publica = abrir_boveda_publica(*r, nombre, *privada_);
            if (!publica || *publica != *clave_boveda_ || generacion_sobre(*r) != _generacion() ||
                !avalado_por(*r, nombre, *clave_boveda_))
                envolver_boveda(*r, nombre, *clave_boveda_, _generacion());
        }
        bool envuelta_vigente = false;
        try {
            envuelta_vigente = descifrar(kek, texto_de(*r, "clave_envuelta")) == *clave_boveda_;
        } catch (const ErrorDescifrado&) {
        }
        if (!envuelta_vigente)
            (*r)["clave_envuelta"] = cifrar(kek, *clave_boveda_);
    };
    try {
        Json copia = usuarios_;
        poner(copia);
        // Nothing to bring up to date writes nothing (a vault on a read-only medium still opens).
        if (copia == usuarios_)
            return;
        _cambiar_usuarios(poner, true);
        if (nueva_privada)
            privada_ = std::move(nueva_privada);
    } catch (...) {
        // Tried again at the next login; until then this session has no key pair, and the files still open.
    }
}

void Almacen::_acortar_bloqueo(const std::string& nombre, Instante t) noexcept {
    try {
        _cambiar_usuarios([&](Json& u) {
            const auto r = u.find(nombre);
            const auto fresco = r == u.end() ? std::nullopt : leer_acceso(*r, t);
            if (fresco && fresco->bloqueo_excesivo)
                (*r)["bloqueado_hasta"] = texto_local(*fresco->bloqueado_hasta, FMT_BLOQUEO);
        });
    } catch (...) {
        // Not written: the next attempt cuts it again, from its own now.
    }
}

DerivacionParalela Almacen::_derivar_kek(const std::string& password,
                                         std::span<const unsigned char> salt) const {
    if (opciones_.derivacion_de_referencia)
        return {password, salt, opciones_.iteraciones, ViaPbkdf2::referencia, false};
    return {password, salt, opciones_.iteraciones};
}

std::string Almacen::_hash_acceso(const std::string& password, std::span<const unsigned char> salt) const {
    return hash_acceso(password, salt, opciones_.iteraciones,
                       opciones_.derivacion_de_referencia ? ViaPbkdf2::referencia : ViaPbkdf2::automatica);
}

void Almacen::bloquear() noexcept {
    // What was recorded in this session is on disk before the key goes.
    escritor_->esperar(opciones_.al_esperar);
    _cerrar();
}

void Almacen::_cerrar() noexcept {
    _nueva_generacion();
    clave_boveda_.reset();
    privada_.reset();
    llaves_.olvidar();
    if (boveda_)
        _descartar(std::move(*boveda_));
    boveda_.reset();
    usuario_activo_.reset();
    alta_activa_.clear();
    admin_al_entrar_ = false;
    huella_boveda_.reset();
}

bool Almacen::_cargar_con_clave_nueva() {
    const Secreto propia = *clave_boveda_;
    for (Secreto& k : _claves_ofrecidas()) {
        clave_boveda_ = std::move(k);
        try {
            cargar_boveda();
            if (conoce_clave(*boveda_, propia))
                return true;
        } catch (const ErrorDescifrado&) {
        }
    }
    clave_boveda_ = propia;
    // An engine may have put back the file of a computer that had not learned of a deletion: a copy of this
    // key's vault beside it knows the key that file is under.
    if (!sincronizada_)
        return false;
    for (const CopiaEnConflicto& c : buscar_conflictos(rutas_)) {
        if (c.original != rutas_.F_BOVEDA)
            continue;
        try {
            auto blob = leer_si_existe(c.ruta, opciones_.tope_boveda);
            if (!blob)
                continue;
            boveda_ = _abrir_boveda(std::move(*blob));
            for (const Secreto& k : _claves_viejas()) {
                auto viva = leer_si_existe(rutas_.F_BOVEDA, opciones_.tope_boveda);
                if (!viva)
                    break;
                const Huella h = huella(viva);
                try {
                    Boveda b = _abrir_boveda(std::move(*viva), k);
                    llevar_llavero(b, *boveda_);
                    _descartar(std::move(*boveda_));
                    boveda_ = std::move(b);
                    huella_boveda_ = h;
                    _nueva_generacion();
                    // Written again under this key once the copy beside is merged in.
                    recuperado_ = true;
                    return true;
                } catch (const ErrorDescifrado&) {
                }
            }
        } catch (const ErrorDescifrado&) {
        } catch (const ErrorAlmacen&) {
        }
    }
    return false;
}

void Almacen::cargar_boveda() {
    _exigir_desbloqueado();
    auto blob = leer_si_existe(rutas_.F_BOVEDA, opciones_.tope_boveda);
    const Huella h = huella(blob);
    Boveda b = blob ? _abrir_boveda(std::move(*blob)) : boveda_nueva();
    CopiaOlvidable guarda{b};
    if (boveda_)
        _descartar(std::move(*boveda_));
    boveda_ = std::move(b);
    guarda.entregada = true;
    huella_boveda_ = h;
    _nueva_generacion();
    devolver_memoria_libre();
}

void Almacen::guardar_boveda() {
    _cambiar_boveda([](Boveda&) { return Deshacer{}; });
}

const Boveda& Almacen::boveda() const {
    if (!boveda_)
        throw std::logic_error("la bóveda está bloqueada");
    return *boveda_;
}

std::string Almacen::ahora() const {
    return texto_local(opciones_.reloj(), FMT_AHORA);
}
std::string Almacen::hoy() const {
    return texto_local(opciones_.reloj(), FMT_HOY);
}

} // namespace zunvela
