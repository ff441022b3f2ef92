#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crypto/cifrado.hpp"
#include "crypto/derivacion_paralela.hpp"
#include "store/actividad.hpp"
#include "store/cerrojo.hpp"
#include "store/errores.hpp"
#include "store/firma_archivo.hpp"
#include "store/registros.hpp"
#include "store/reloj.hpp"
#include "store/rutas.hpp"
#include "store/sellado.hpp"
#include "store/union.hpp"

namespace zunvela {

// The vault on disk no longer opens with this program's key (another program restored a backup), or it is
// gone or damaged. Nothing was written; from the vault operations the store is locked as well.
struct ErrorBovedaAjena : ErrorVisible {
    ErrorBovedaAjena()
        : ErrorVisible(
              "La bóveda ha cambiado en otro equipo (¿se restauró una copia de seguridad?). Vuelve a "
              "entrar.") {}
    using ErrorVisible::ErrorVisible;
};

// The active user is no longer in the users file (deleted elsewhere, or deleted and created anew): the
// session ends as for a foreign vault. Nothing was written and the store is locked.
struct ErrorUsuarioEliminado : ErrorBovedaAjena {
    ErrorUsuarioEliminado()
        : ErrorBovedaAjena("Tu usuario ya no existe: un administrador lo ha eliminado. La sesión se ha "
                           "cerrado y no se ha guardado nada.") {}
};

// An administrator's action asked for by a user who is no longer one (the users file says so now). Nothing
// was written; the session goes on with the powers the file gives.
struct ErrorRolRetirado : ErrorVisible {
    ErrorRolRetirado()
        : ErrorVisible("Ya no eres administrador de esta bóveda. No se ha hecho nada; sigues como usuario "
                       "normal.") {}
};

// Whether `texto` is a users file this store can log in from: at least one user, every record complete by
// the same rules a login applies. A restore checks a backup's users file with it before writing anything.
bool usuarios_restaurables(std::string_view texto);

// How an administrator of a backup fares against the backup's own files.
enum class PruebaCopia { abre, sin_admin, password_incorrecta, clave_danada, boveda_ajena, boveda_danada };

// Whether the administrator `nombre` of the backup made of `usuarios` (a users file) and `boveda` (a vault
// file; null for a vault never written) opens it with `password` as a login would: the login hash, the
// wrapped key, then the vault decrypted and read. Nothing is counted or written and a lock-out recorded in
// the backup does not apply: these files are no store's yet. Runs two derivations, side by side.
PruebaCopia probar_copia(std::string_view usuarios, const std::string* boveda, const std::string& nombre,
                         const std::string& password, int iteraciones);

// The program sets only `al_esperar`; the rest are test hooks.
struct OpcionesAlmacen {
    int iteraciones = PBKDF2_ITER;
    Reloj reloj = reloj_sistema();
    // Measurements only: both derivations through OpenSSL's PKCS5_PBKDF2_HMAC, one after the other.
    bool derivacion_de_referencia = false;
    // How long a change waits for another program to release the data folder.
    std::chrono::milliseconds espera_cerrojo = ESPERA_CERROJO;
    // Run between the tries of that wait (a window keeps itself painting).
    AlEsperar al_esperar{};
    LimitesActividad actividad{};
    // The computer this program runs on, as the data folder's own files of each computer name it; empty for
    // the host's name. Tests set it to play another computer.
    std::string equipo{};
    // The largest vault file read, and so written; smaller only in tests.
    std::size_t tope_boveda = MAX_BOVEDA;
    // Run once a change of the vault or the users file is written out, just before it replaces the file: a
    // test puts another computer's version in place there, as a sync engine may.
    std::function<void()> antes_de_reemplazar{};
};

struct ResultadoLogin {
    bool ok = false;
    std::string mensaje;
};

// How many times a change is made again on a vault file another computer's engine replaced under it.
inline constexpr int REINTENTOS_REEMPLAZO = 5;
inline constexpr const char* REEMPLAZADO_SIN_PARAR =
    "Los datos cambian en otro equipo sin parar y el cambio no se ha podido guardar. Inténtalo de nuevo.";

// Where the conflict copies a sync engine left go once seen, inside the data folder. A merged one is removed
// DIAS_CONFLICTOS after its merge; one set aside stays until someone removes it.
inline constexpr std::string_view CARPETA_CONFLICTOS = "conflictos";
inline constexpr std::chrono::days DIAS_CONFLICTOS{30};

// What the conflict copies of the vault and of the users file brought in, and where they went.
struct UnionConflictos {
    ResultadoUnion boveda;
    ResultadoUnion usuarios;
    // Merged, then moved aside as "unida-…".
    std::vector<std::filesystem::path> unidas;
    // Not merged: sealed under another key (a restore on one side), of another vault's users or unreadable;
    // moved aside untouched as "apartada-…".
    std::vector<std::filesystem::path> apartadas;
};

// What a merge brought in, for the record and the window: "unidos los cambios de otro equipo: 2 entradas
// añadidas y 1 cambiada".
std::string texto_union(const UnionConflictos& u);

struct Aviso {
    const EntradaBoveda* entrada = nullptr;
    std::string motivo;
};

// "*" in an access list stands for every user: nobody may be named so.
inline constexpr const char* NOMBRE_RESERVADO =
    "«*» no puede ser un nombre de usuario: en el acceso de una entrada quiere decir «todos».";

class EscritorActividad;

// The program's one store: the users file, always loaded, and the vault while a user is logged in.
// Every change is written at once; a change the disk did not take is not kept in memory either. Several
// programs may share the data folder: each change is made under the folder's lock, on the file as it is on
// disk then, so that no program writes over what another saved.
class Almacen {
public:
    explicit Almacen(const Rutas& rutas, OpcionesAlmacen opciones = {});
    ~Almacen();
    Almacen(const Almacen&) = delete;
    Almacen& operator=(const Almacen&) = delete;

    // Users file.
    void cargar_usuarios();
    void guardar_usuarios();
    bool hay_usuarios() const;
    // The users file exists but cannot be read: nothing may be written over it and setup is not offered.
    bool usuarios_danados() const { return !error_usuarios_.empty(); }
    const std::string& error_usuarios() const { return error_usuarios_; }
    const Json& usuarios() const { return usuarios_; }
    bool es_admin(std::string_view nombre = {}) const;

    // First run. Returns where an existing vault without users was moved aside, if one was.
    std::optional<std::filesystem::path> crear_primer_admin(const std::string& nombre,
                                                            const std::string& password);
    ResultadoLogin login(const std::string& nombre, const std::string& password);
    void bloquear() noexcept;
    bool desbloqueado() const { return clave_boveda_.has_value(); }
    const std::optional<std::string>& usuario_activo() const { return usuario_activo_; }
    // Whether `password` is the active user's master password (asked again before an export in the clear).
    // Nothing is counted or written.
    bool confirmar_password(const std::string& password) const;
    // Re-reads the users file when it changed and checks the session against it, before a change this
    // store does not write itself (settings, a backup, a restore) and when the window looks for changes:
    // ErrorUsuarioEliminado, locked, when the active user is gone; ErrorRolRetirado when `admin` and the
    // user is no longer an administrator. Nothing to do while locked.
    void exigir_sesion(bool admin = false);

    // Vault file.
    void cargar_boveda();
    void guardar_boveda();
    const Boveda& boveda() const;
    // Changes whenever what entradas_visibles() gives may have changed (vault, users, who is logged in);
    // never the same for two different states, even across stores.
    std::uint64_t generacion() const { return generacion_; }
    // Re-reads the vault when its file changed on disk since this program last read or wrote it; true when
    // the document changed. ErrorBovedaAjena, with the store locked, when it no longer opens.
    bool refrescar_boveda();
    // The same with the file read elsewhere (off the window's thread): `blob` and its huella `h`, absent
    // when the file was not there. The store is left as it is when `h` is what it last read or wrote.
    bool adoptar_boveda(std::optional<std::string> blob, const Huella& h);
    // The vault file as this program last read or wrote it; absent while locked.
    const Huella& huella_boveda() const { return huella_boveda_; }
    // Merges the conflict copies of the vault and the users file found beside them into the files, under the
    // folder's lock, and moves each aside into CARPETA_CONFLICTOS; none is ever deleted. Done at login and at
    // each refresh as well, where a failure leaves the copies for the next time.
    UnionConflictos unir_conflictos();
    // Whether a conflict copy of the vault or the users file waits beside them (a look at the folder only).
    bool hay_conflictos() const;
    // The copies set aside in CARPETA_CONFLICTOS, for an administrator to look at.
    std::vector<std::filesystem::path> copias_apartadas() const;
    // The last merge that brought something in or set a copy aside, once: the window tells of it.
    std::optional<UnionConflictos> tomar_union() noexcept;

    // User management (the dialogs check roles and lengths).
    void crear_usuario(const std::string& nombre, const std::string& password, std::string_view rol);
    void eliminar_usuario(const std::string& nombre);
    void cambiar_password(const std::string& nombre, const std::string& nueva);

    // Entries. Pointers stay valid until the next change of the vault.
    std::vector<const EntradaBoveda*> entradas_visibles() const;
    // What `nombre` would see by the same rule, for an administrator; ErrorAlmacen for anyone else.
    std::vector<const EntradaBoveda*> entradas_visibles_para(const std::string& nombre) const;
    std::string nueva_entrada(const EntradaBoveda& d);
    // Adds every entry in one change of the vault: all or none. Each is given an id, the active user as
    // owner and today for the dates it lacks; an ordinary user's entries are open to them alone.
    // `contrasenas` (entry id, new password) are taken in the same change, the old password kept in each
    // entry's history as an edit keeps it; an id no longer there is passed over.
    void importar_entradas(const std::vector<EntradaBoveda>& nuevas,
                           const std::vector<std::pair<std::string, std::string>>& contrasenas = {});
    // False when no entry has that id (the vault is saved all the same).
    // A new password keeps the previous one in the entry's history.
    bool editar_entrada(const std::string& eid, const EntradaBoveda& d);
    // The same, but only when each member of `d` still holds on disk what it held in `antes` (the entry as
    // the editor opened it) or already what `d` gives it. Otherwise nothing is written and the members that
    // another program changed meanwhile come back, in the order of `d`.
    struct Edicion {
        bool hallada = true;
        std::vector<std::string> en_conflicto;
    };
    Edicion editar_entrada_desde(const std::string& eid, const EntradaBoveda& d, const EntradaBoveda& antes);
    // Moves the entry to the trash, with who and when; it leaves every list until it is restored.
    void borrar_entrada(const std::string& eid);

    // Trash. Its items ({"entrada", "borrado_por", "borrado_el"}) whose entry the active user could see;
    // pointers valid until the next change. Whatever was deleted DIAS_PAPELERA ago leaves at the next change.
    std::vector<const Json*> papelera_visible() const;
    // Puts back an entry the active user could see; false when it is not (or no longer) in the trash.
    bool restaurar_entrada(const std::string& eid);
    // For good (the dialogs let administrators only).
    void eliminar_definitivamente(const std::string& eid);
    void vaciar_papelera();

    // Entries restricted to readers of whom some have no key pair yet (they get one at their next login):
    // until then those entries are readable the old way. For an administrator; ErrorAlmacen for anyone else.
    SinSellar sin_sellar() const;

    // Weak, old and repeated passwords among the visible entries.
    std::vector<Aviso> salud() const;

    // The clock every time of this store comes from.
    const Reloj& reloj() const { return opciones_.reloj; }

    // Activity record. `anotar` fills in, when empty, the time and the active user, and appends the event
    // under the folder's lock; it needs the store unlocked. It never throws: false when the event could not
    // be kept (a read-only folder, a lock held too long), so that no login and no saved change ever fails
    // for want of its record. Never put a password or a note in an event.
    bool anotar(Evento e) noexcept;
    // The same without waiting for the disk, for an action that must stay instant (copying a password): the
    // event is queued and appended by the store's own writer, in order with every other event, and at the
    // latest before the store locks. False when it could not even be queued.
    bool anotar_pronto(Evento e) noexcept;
    // Returns once what anotar_pronto queued is on disk (or given up).
    void esperar_registro() const noexcept;
    // The kept record, oldest first, for an administrator; ErrorAlmacen for anyone else.
    Actividad actividad() const;

    std::string ahora() const;
    std::string hoy() const;
    const Rutas& rutas() const { return rutas_; }

private:
    // login without its answer to an allocation failure.
    ResultadoLogin _entrar(const std::string& nombre, const std::string& password);
    // With a new key pair, its private half in `privada` when given; with the pair of `conservada` instead
    // when that is given.
    RegistroUsuario _alta_usuario(const Secreto& clave, const std::string& nombre,
                                  const std::string& password, std::string_view rol,
                                  Secreto* privada = nullptr, const Secreto* conservada = nullptr) const;
    // After a login: gives the user a key pair when the record has none, and wraps the vault key anew under
    // the password when the wrap there is of an older key. Best effort: the session goes on without.
    void _poner_al_dia(const std::string& nombre, std::span<const unsigned char> kek,
                       const std::string& hash);
    // The key-encryption key, started beside the login hash that the caller derives meanwhile.
    DerivacionParalela _derivar_kek(const std::string& password, std::span<const unsigned char> salt) const;
    std::string _hash_acceso(const std::string& password, std::span<const unsigned char> salt) const;
    // Each change runs under the folder's lock on the file as it is on disk, is applied to a copy and kept
    // only once the file holding it has been written. `envuelve_clave`: the change wraps the vault key in
    // memory, which must still be the one of the vault on disk.
    // `hechos`, when given, returns the events that record the change, written under the same hold of the
    // folder: taking it once more right away for them would let this program crowd out others waiting.
    using Hechos = std::function<std::vector<Evento>()>;
    void _cambiar_usuarios(const std::function<void(Json&)>& cambio, bool envuelve_clave = false,
                           const Hechos& hechos = {});
    // The same with the users' deletions too; every name the change removes is noted there.
    void _cambiar_usuarios(const std::function<void(Json& usuarios, Json& eliminados)>& cambio,
                           bool envuelve_clave = false, const Hechos& hechos = {});
    // The vault's changes are made in place on the open document (a copy of 100 000 entries per change
    // would cost more than the change): `cambio` returns how to take itself back if the file is not written.
    struct Deshacer {
        std::function<void(Boveda&, Json& retirada)> accion;
        // What the change replaced or removed: wiped once the change is kept or taken back.
        Json retirada;
        // Nothing changed after all: the vault is not written.
        bool sin_cambio = false;
    };
    void _cambiar_boveda(const std::function<Deshacer(Boveda&)>& cambio, const Hechos& hechos = {});
    // The change applied and written, the folder held; false when it changed nothing. Whatever throws, the
    // open document is left as the file is.
    // `leida`: the file's signature before the change read it; a file replaced since is not written over.
    bool _escribir_cambio(const std::function<Deshacer(Boveda&)>& cambio,
                          const FirmaArchivo* leida = nullptr);
    // After a failed change: its undo (absent when the change itself threw, so cannot be trusted) and the
    // trash as it was before expiring, else the file read again, else the store locked.
    void _volver_al_archivo(Deshacer* deshacer, Json* papelera) noexcept;
    // Before the folder is held for a change that records itself: what is queued goes first.
    void _esperar_si_anota(const Hechos& hechos) const noexcept;
    // The change's events, the folder held; the change stands without them, as with anotar.
    void _anotar_hechos(const Hechos& hechos) noexcept;
    Edicion _editar_entrada(const std::string& eid, const EntradaBoveda& d, const EntradaBoveda* antes);
    // Wipes and frees a document no longer needed on a thread of its own, so that locking or replacing a
    // large vault does not wait for it; joined by the next one and by the destructor.
    void _descartar(Boveda&& vieja) noexcept;
    // Adopt the file when it changed on disk. Users: ErrorAlmacen (damaged, or not this account's to read)
    // when it cannot be read, memory unchanged; short of memory is not called damage. Vault: true when the
    // document changed; ErrorBovedaAjena and locked when it no longer opens.
    void _refrescar_usuarios();
    // `unir_lo_tenido`: what the open document holds is merged into what is read, not dropped (a synced
    // folder, where an engine may have put another computer's file over this program's last write).
    bool _refrescar_boveda(bool unir_lo_tenido = false);
    bool _adoptar_boveda(std::optional<std::string>&& blob, const Huella& h, bool unir_lo_tenido = false);
    // Writes what a merge at a read brought back, if anything did.
    void _escribir_lo_recuperado();
    void _exigir_clave_vigente();
    // Against the users file as last read: the active user must still be there, as the same user (a name
    // deleted and created again is someone else), else the store locks. Nothing to do while locked.
    void _exigir_usuario_vigente();
    // A session begun as an administrator's makes administrators' changes only while the file, as read under
    // the folder's lock, still says so. (The store never asked an ordinary user's session for the role.)
    void _exigir_rol_admin() const;
    // The data folder's lock, waited for as the options say.
    CerrojoDatos _cerrojo() const;
    // The blob is dropped once decrypted, before the document is built.
    Boveda _abrir_boveda(std::string&& blob) const;
    Boveda _abrir_boveda(std::string&& blob, const Secreto& clave) const;
    // A vault written elsewhere (a conflict copy, or the file an engine put in place): opened with the
    // session's key, a newer one wrapped to the active user (a user deleted on another computer), or, in a
    // synced folder, one before it (written by a computer that had not yet learned of a deletion).
    struct AperturaAjena {
        Boveda boveda;
        // The newer key it opened with: the session's to take on.
        std::optional<Secreto> nueva;
        // Opened with an earlier key: to be written again under the session's.
        bool vieja = false;
        // The key of a change of key made on another computer at the same time as one here: after the
        // merge the vault needs one more, for both sides' users.
        std::optional<Secreto> hermana;
    };
    // After `hermana` opened a copy merged into `b`: kept among the earlier keys, and a new key due.
    void _anotar_hermana(Boveda& b, const Secreto& hermana) const;
    // ErrorDescifrado when none opens it.
    AperturaAjena _abrir_ajena(std::string&& blob) const;
    // The vault keys wrapped to the active user in the users file and in its conflict copies, other than
    // the session's.
    std::vector<Secreto> _claves_ofrecidas() const;
    // The keys before the session's that a copy may still be sealed under: only in a synced folder, and for
    // DIAS_CONFLICTOS after each gave way.
    std::vector<Secreto> _claves_viejas() const;
    // Each user whose wrap of the vault key is older than the vault's, endorsed by this key or an accepted
    // earlier one (created on a computer that had not yet learned of a deletion), gets this key wrapped.
    void _completar_sobres() noexcept;
    // At login, after the password's key failed on the vault: the vault opened with a newer key wrapped to
    // the user, one whose vault knows the password's key as an earlier one.
    bool _cargar_con_clave_nueva();
    // `leida` as for _escribir_cambio.
    void _escribir_usuarios(const Json& usuarios, const Json& eliminados = Json::object(),
                            const FirmaArchivo* leida = nullptr);
    std::string _sellar(const Boveda& boveda, const Secreto& clave) const;
    // The same handed to `escribir` piece by piece; the huella of what was handed on.
    Huella _sellar(const Boveda& boveda, const Secreto& clave,
                   const std::function<void(std::string_view)>& escribir) const;
    std::string _mensaje_usuarios_danados() const;
    void _exigir_desbloqueado() const;
    void _exigir_admin(const char* motivo) const;
    std::vector<const EntradaBoveda*> _visibles_para(const std::string& nombre, bool admin) const;
    // Appends with the folder's lock already held; throws like anotar_evento.
    void _anotar(Evento e);
    // The time the event happened, and the active user's name when it names nobody.
    Instante _completar(Evento& e) const;
    // Locks without waiting for the queued events: for a store that may hold the folder's lock itself.
    void _cerrar() noexcept;
    std::vector<Evento> _eliminadas(const Boveda& b, std::string_view eid) const;
    static std::string _nombre_de(const Json& entradas, const std::string& eid);
    // A lock-out whose end lies further off than a whole lock-out ends one lock-out after `t`, on disk too.
    void _acortar_bloqueo(const std::string& nombre, Instante t) noexcept;
    // A failed login can be sealed only once some user has unlocked this program again.
    void _anotar_luego(Evento e);
    void _exigir_usuarios_sanos() const;
    std::optional<std::filesystem::path> _apartar_boveda_huerfana() const;
    std::filesystem::path _apartar_conflicto(const std::filesystem::path& copia,
                                             std::string_view motivo) const;
    // unir_conflictos for login and refresh: true when the vault or the users changed.
    bool _unir_conflictos() noexcept;
    // Removes the merged copies older than DIAS_CONFLICTOS.
    void _limpiar_conflictos() const noexcept;
    // The merge's events, and the merge kept for tomar_union.
    void _anotar_union(const UnionConflictos& u) noexcept;

    Rutas rutas_;
    OpcionesAlmacen opciones_;
    Json usuarios_ = Json::object();
    // The users file's deletions, read and written with it.
    Json usuarios_eliminados_ = Json::object();
    std::string error_usuarios_;
    std::optional<Secreto> clave_boveda_;
    // The active user's private key, while unlocked and once the user has a key pair.
    std::optional<Secreto> privada_;
    // The keys of the entry sets this session opened or made.
    mutable LlavesConjuntos llaves_;
    // After a change of the users: the vault written again when some entry has to be sealed for other
    // readers now. Best effort: the next save does it otherwise.
    void _sellar_pendientes() noexcept;
    // The activity record's keys: new lines go under the vault's key, so that a deleted user reads none of
    // them; the lines of before open with the vault's earlier keys.
    std::vector<Secreto> _claves_registro() const;
    // A new vault key, wrapped to every user's public key, and the vault written under it: whoever was
    // deleted keeps only keys that open nothing written after. Needs every user to have a key pair; until
    // then the vault remembers that it is due, and any session does it once they have.
    void _rotar_clave_boveda();
    // Under the folder's lock: writes the users `u` and then the vault, under a new key wrapped to each of
    // them when every one has a key pair, else marked as due.
    void _escribir_con_rotacion(Json u);
    void _escribir_boveda_rotada(std::optional<Secreto>& nueva, bool todos,
                                 const std::vector<std::string>& retiradas = {});
    // A login found its public wrap of a newer key than the vault's: a rotation cut short, done again.
    bool rotacion_a_medias_ = false;
    // After the key in memory failed on `blob`: the vault key wrapped to the active user now, when that one
    // opens it (a user was deleted in another program), taken on, and true.
    bool _tomar_clave_nueva(const std::string& blob);
    void _rotar_si_pendiente() noexcept;
    // The key generation of the open vault.
    std::uint64_t _generacion() const;
    std::optional<Boveda> boveda_;
    std::optional<std::string> usuario_activo_;
    // The active user's "creado" when the session began: tells the same user from one created anew.
    std::string alta_activa_;
    bool admin_al_entrar_ = false;
    // The data files as this program last read or wrote them.
    Huella huella_usuarios_;
    Huella huella_boveda_;
    // The data folder is synced by an engine (Syncthing, Dropbox…), told once at the start.
    bool sincronizada_ = false;
    // A read merged back something of this program's that the file had lost, not yet written.
    bool recuperado_ = false;
    // The key derivation of the last wrong password, left to finish on its own; joined by the next one or
    // by the destructor, so that no thread outlives the store.
    std::optional<DerivacionParalela> descartada_;
    std::thread descarte_;
    // The vault plaintext's length when last read or written, to size the next one.
    mutable std::size_t largo_claro_ = 0;
    std::uint64_t generacion_ = 0;
    void _nueva_generacion() noexcept;
    // Failed logins and lock-outs of known users, waiting for the next successful login here.
    std::vector<Evento> pendientes_;
    std::unique_ptr<EscritorActividad> escritor_;
    std::optional<UnionConflictos> union_sin_ver_;
};

} // namespace zunvela
