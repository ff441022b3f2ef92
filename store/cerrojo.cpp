#include "store/cerrojo.hpp"

#ifdef _WIN32
#include <QLockFile>
#include <QString>
#endif

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/archivo_atomico.hpp"
#include "store/equipo.hpp"
#include "store/errores.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> veces{0};

// On a file server one lock serves every computer. In a synced folder each computer has its own: the engine
// would merge two folders of one name made at once, and a lock is never copied to another computer in time
// to exclude anyone there anyway.
fs::path nombre_cerrojo(bool propio, std::string_view equipo) {
    if (!propio)
        return fs::path(NOMBRE_CERROJO);
    return fs::path(std::string(NOMBRE_CERROJO) + "-" + nombre_equipo(equipo));
}

// Short, scattered retries, so that a program that keeps coming back does not starve one that waits.
std::chrono::milliseconds pausa() {
    thread_local std::minstd_rand azar{std::random_device{}()};
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 20)(azar));
}

// Tells `al_esperar` between tries, and once more when the wait is over, however it ends.
class Aviso {
public:
    explicit Aviso(const AlEsperar& al_esperar)
        : al_esperar_(al_esperar) {}
    ~Aviso() {
        try {
            if (avisado_)
                al_esperar_(false);
        } catch (...) {
            // Only a notice: the lock stands or the wait's own error goes on.
        }
    }
    Aviso(const Aviso&) = delete;
    Aviso& operator=(const Aviso&) = delete;
    void entre_intentos() {
        if (!al_esperar_)
            return;
        avisado_ = true;
        al_esperar_(true);
    }

private:
    const AlEsperar& al_esperar_;
    bool avisado_ = false;
};

// A lock file is created and written a moment later. A program that dies in between leaves an empty file; no
// live holder stays empty for this long.
constexpr auto VACIO_CADUCADO = std::chrono::seconds(2);

#ifdef _WIN32

QString nombre_qt(const fs::path& p) {
    return QString::fromStdWString(p.native());
}

#else

// How often a holder rewrites the time in its lock file, so that a program on another machine can tell a
// slow holder from a dead one.
constexpr auto LATIDO = std::chrono::seconds(2);

std::int64_t ms_de_reloj() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::string primera_linea(const fs::path& p) {
    std::string s;
    std::ifstream f(p);
    std::getline(f, s);
    return s;
}

// Who holds a lock: the first three lines are QLockFile's (process, program, machine), so that older
// programs of the same folder understand it; then what tells this machine apart from one of the same name
// (the boot and the process namespace), when the process started (its number is given to another process
// once it dies) and the last heartbeat, at a fixed width so it can be rewritten in place.
struct Titular {
    long pid = 0;
    std::string equipo;
    std::string arranque;
    std::string espacio;
    std::optional<std::uint64_t> inicio;
    std::optional<std::int64_t> latido;
};

const Titular& yo() {
    static const Titular t = [] {
        Titular r;
        char nombre[256] = {};
        if (::gethostname(nombre, sizeof nombre - 1) == 0)
            r.equipo = nombre;
        r.arranque = primera_linea("/proc/sys/kernel/random/boot_id");
        std::error_code ec;
        r.espacio = fs::read_symlink("/proc/self/ns/pid", ec).string();
        return r;
    }();
    return t;
}

constexpr std::size_t ANCHO_LATIDO = 20;

std::string texto_latido(std::int64_t ms) {
    std::string n = std::to_string(ms);
    return std::string(ANCHO_LATIDO - std::min(ANCHO_LATIDO, n.size()), '0') + n;
}

// Digits only, and a number that fits; anything else is a damaged record.
template <typename Entero> std::optional<Entero> numero(std::string_view s) {
    Entero n{};
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const auto [fin, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || fin != s.data() + s.size())
        return std::nullopt;
    return n;
}

std::optional<std::string> leer_texto(const fs::path& ruta);

// When process `pid` started, in clock ticks since the boot (field 22 of /proc/PID/stat); absent when it
// cannot be told.
std::optional<std::uint64_t> inicio_de(long pid) {
    const auto texto = leer_texto("/proc/" + std::to_string(pid) + "/stat");
    // The program's name, in brackets, may hold spaces and brackets itself: the fields follow the last one.
    const std::size_t cierre = texto ? texto->rfind(')') : std::string::npos;
    if (cierre == std::string::npos)
        return std::nullopt;
    std::string_view resto = std::string_view(*texto).substr(cierre + 1);
    for (int campo = 3;; ++campo) {
        const std::size_t desde = resto.find_first_not_of(' ');
        if (desde == std::string_view::npos)
            return std::nullopt;
        resto.remove_prefix(desde);
        const std::string_view valor = resto.substr(0, resto.find(' '));
        if (campo == 22)
            return numero<std::uint64_t>(valor);
        resto.remove_prefix(valor.size());
    }
}

// `quien`: the computer's name as the record gives it (the host's, or a test's other computer).
std::string texto_titular(std::int64_t latido, const std::string& quien) {
    const Titular& t = yo();
    // Not kept with the rest: a forked child is another holder.
    const long pid = ::getpid();
    const auto inicio = inicio_de(pid);
    return std::to_string(pid) + "\nZunVELA\n" + quien + "\narranque " + t.arranque + "\nespacio " +
           t.espacio + (inicio ? "\ninicio " + std::to_string(*inicio) : std::string()) + "\nlatido " +
           texto_latido(latido) + "\n";
}

std::optional<Titular> leer_titular(const std::string& texto) {
    // Only a whole record counts: one caught half written must not name a machine cut short.
    if (texto.empty() || texto.back() != '\n')
        return std::nullopt;
    std::vector<std::string> lineas;
    for (std::size_t i = 0; i < texto.size();) {
        const std::size_t fin = std::min(texto.find('\n', i), texto.size());
        lineas.emplace_back(texto, i, fin - i);
        i = fin + 1;
    }
    const auto pid = lineas.size() < 3 ? std::nullopt : numero<long>(lineas[0]);
    if (!pid)
        return std::nullopt;
    Titular t;
    t.pid = *pid;
    t.equipo = lineas[2];
    for (std::size_t i = 3; i < lineas.size(); ++i) {
        const std::string_view l = lineas[i];
        if (l.starts_with("arranque ")) {
            t.arranque = l.substr(9);
        } else if (l.starts_with("espacio ")) {
            t.espacio = l.substr(8);
        } else if (l.starts_with("inicio ")) {
            t.inicio = numero<std::uint64_t>(l.substr(7));
            if (!t.inicio)
                return std::nullopt;
        } else if (l.starts_with("latido ")) {
            t.latido = l.size() == 7 + ANCHO_LATIDO ? numero<std::int64_t>(l.substr(7)) : std::nullopt;
            if (!t.latido)
                return std::nullopt;
        }
    }
    return t;
}

// A file's text, absent when it cannot be opened at the moment (a network share may refuse for an instant).
std::optional<std::string> leer_texto(const fs::path& ruta) {
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return std::nullopt;
    std::string texto;
    char trozo[512];
    for (;;) {
        const ssize_t n = ::read(fd, trozo, sizeof trozo);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || texto.size() > 4096)
            break;
        texto.append(trozo, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return texto;
}

constexpr const char* TITULAR = "titular";
// Names inside a lock folder while a stale lock is taken over.
constexpr const char* RETIRADO = "retirado";
constexpr const char* RETIRO = "retiro";

// The lock is a folder holding its holder's record; an older program's lock is a file holding it.
std::optional<std::string> leer_cerrojo(const fs::path& ruta) {
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0)
        return std::nullopt;
    if (S_ISREG(st.st_mode))
        return leer_texto(ruta);
    if (!S_ISDIR(st.st_mode))
        return std::nullopt;
    // A folder with no record yet: its program died, or is about to write it.
    const fs::path titular = ruta / TITULAR;
    if (::lstat(titular.c_str(), &st) != 0)
        return errno == ENOENT ? std::optional<std::string>(std::string()) : std::nullopt;
    return leer_texto(titular);
}

// What a share answers now and then while another computer is working on the same name.
bool pasajero(int e) {
    return e == EIO || e == EBUSY || e == ENOTEMPTY || e == EEXIST;
}

// What no program of the lock's own puts in a lock folder: a sync engine's conflict copy of the record (two
// folders of one name merged), or a file a user dropped there. Left, it would keep the folder from ever
// being removed. What the lock's own steps make stays for them.
void quitar_ajenos(const char* ruta) noexcept {
    DIR* d = ::opendir(ruta);
    if (!d)
        return;
    const int fd = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        const std::string_view n = e->d_name;
        if (n == "." || n == ".." || n == TITULAR || n == RETIRADO || n == RETIRO)
            continue;
        if (::unlinkat(fd, e->d_name, 0) != 0 && (errno == EISDIR || errno == EPERM))
            ::unlinkat(fd, e->d_name, AT_REMOVEDIR);
    }
    ::closedir(d);
}

// Removes a lock: the files named inside it (absent ones are fine), then the folder; or an older program's
// lock file. Tried again for a while: a network share does not remove what another computer still has open
// for a moment. Allocates nothing, for it runs when a lock is let go.
void quitar(const char* ruta, std::initializer_list<const char*> dentro,
            std::chrono::milliseconds paciencia = ESPERA_CERROJO) noexcept {
    const auto limite = std::chrono::steady_clock::now() + paciencia;
    struct stat st {};
    const bool carpeta = ::lstat(ruta, &st) == 0 && S_ISDIR(st.st_mode);
    for (const char* archivo : dentro)
        while (carpeta && ::unlink(archivo) != 0 && errno != ENOENT &&
               std::chrono::steady_clock::now() < limite)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while ((carpeta ? ::rmdir(ruta) : ::unlink(ruta)) != 0 && errno != ENOENT &&
           std::chrono::steady_clock::now() < limite) {
        if (carpeta && (errno == ENOTEMPTY || errno == EEXIST))
            quitar_ajenos(ruta);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::chrono::milliseconds edad_archivo(const fs::path& ruta) {
    std::error_code ec;
    const auto t = fs::last_write_time(ruta, ec);
    if (ec)
        return std::chrono::milliseconds::zero();
    return std::chrono::duration_cast<std::chrono::milliseconds>(fs::file_time_type::clock::now() - t);
}

// The same text of a lock file seen unchanged since a moment, remembered across waits: a lock whose holder
// cannot be asked, and whose clock may differ from ours, is stale once it has not moved for long enough.
struct Visto {
    std::string texto;
    std::chrono::steady_clock::time_point desde;
};

std::chrono::steady_clock::duration quieto_desde(const fs::path& ruta, const std::string& texto) {
    static std::mutex m;
    static std::map<std::string, Visto> vistos;
    const std::lock_guard<std::mutex> l(m);
    const auto ahora = std::chrono::steady_clock::now();
    Visto& v = vistos[ruta.native()];
    if (v.texto != texto || v.desde == std::chrono::steady_clock::time_point{}) {
        v.texto = texto;
        v.desde = ahora;
    }
    return ahora - v.desde;
}

// A holder on this machine is asked directly; one elsewhere is judged by its heartbeat (or, from an older
// program without one, by the file's age). A file with no holder in it yet is stale once this wait has seen
// it so for long enough: its modification time may be a cached one, of an earlier file of the same name.
// A lock of this computer's own name in a synced folder that names another computer is a copy the engine
// brought, never a holder: it is not waited on.
bool caducado(const fs::path& ruta, const std::string& texto, Visto& sin_titular, const std::string& quien,
              bool propio) {
    const auto titular = leer_titular(texto);
    if (!titular) {
        const auto ahora = std::chrono::steady_clock::now();
        if (sin_titular.desde == std::chrono::steady_clock::time_point{} || sin_titular.texto != texto) {
            sin_titular = {texto, ahora};
            return false;
        }
        return ahora - sin_titular.desde >= VACIO_CADUCADO;
    }
    sin_titular = {};
    const Titular& mio = yo();
    if (propio && titular->equipo != quien)
        return true;
    const bool aqui = titular->equipo == quien &&
                      (titular->arranque.empty() || titular->arranque == mio.arranque) &&
                      (titular->espacio.empty() || titular->espacio == mio.espacio);
    if (aqui) {
        if (titular->pid <= 0 || (::kill(static_cast<pid_t>(titular->pid), 0) != 0 && errno == ESRCH))
            return true;
        // A live process under the holder's number that started at another time got the number after the
        // holder died. A record without the time is judged by the number alone.
        if (!titular->inicio)
            return false;
        const auto inicio = inicio_de(titular->pid);
        return inicio && *inicio != *titular->inicio;
    }
    if (quieto_desde(ruta, texto) >= CERROJO_CADUCADO)
        return true;
    const auto edad =
        titular->latido ? std::chrono::milliseconds(ms_de_reloj() - *titular->latido) : edad_archivo(ruta);
    return edad >= CERROJO_CADUCADO;
}

// An older program's lock file, or a lock folder this account may not write in, is moved out of the way
// under a name of its own, and only then removed: if another program has put its own lock there meanwhile,
// that one is put back rather than removed.
void retirar_aparte(const fs::path& ruta, const std::string& texto) {
    fs::path aparte = ruta;
    aparte += ".caducado-" + std::to_string(::getpid()) + "-" + std::to_string(ms_de_reloj());
    if (::rename(ruta.c_str(), aparte.c_str()) != 0)
        return;
    if (leer_cerrojo(aparte) == texto)
        quitar(aparte.c_str(), {(aparte / TITULAR).c_str()});
    else
        ::rename(aparte.c_str(), ruta.c_str());
}

bool prohibido(int e) {
    return e == EACCES || e == EPERM;
}

// A lock that has been claimed holds nothing anyone still has open.
constexpr auto PACIENCIA_RETIRO = std::chrono::seconds(1);

// A stale lock folder is removed only by the one program that claimed it, and never while it is anyone
// else's: the claim moves the record it judged (even an empty one) aside inside the folder (only one program
// can move a given file), or, for a folder with no record file at all, makes a folder in it. The lock folder
// itself is never moved, so no fresh lock can be made under its name before it is gone. A record moved aside
// that is not the one judged stale belongs to a fresh lock made meanwhile under the same name: it goes back
// at once, and its holder's heartbeat keeps writing to it all along.
void retirar(const fs::path& ruta, const std::string& texto) {
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        retirar_aparte(ruta, texto);
        return;
    }
    const std::string titular = (ruta / TITULAR).string();
    const std::string retirado = (ruta / RETIRADO).string();
    if (::rename(titular.c_str(), retirado.c_str()) == 0) {
        if (leer_texto(retirado) != texto) {
            const auto limite = std::chrono::steady_clock::now() + ESPERA_CERROJO;
            while (::rename(retirado.c_str(), titular.c_str()) != 0 && errno != ENOENT &&
                   std::chrono::steady_clock::now() < limite)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return;
        }
    } else if (errno == ENOENT && texto.empty()) {
        const std::string retiro = (ruta / RETIRO).string();
        if (::mkdir(retiro.c_str(), 0700) != 0) {
            // Left by a program that died claiming it (a live claim lasts a moment, this one has not moved
            // for seconds; one removed under a live claimer only makes two claims, and a folder that still
            // holds anything cannot be removed); or made by a program that did not open it to its group.
            if (errno == EEXIST)
                ::rmdir(retiro.c_str());
            else if (prohibido(errno))
                retirar_aparte(ruta, texto);
            return;
        }
        // Its program wrote it after all, late.
        const bool escrito = ::lstat(titular.c_str(), &st) == 0 || errno != ENOENT;
        quitar(retiro.c_str(), {}, PACIENCIA_RETIRO);
        if (escrito)
            return;
    } else {
        // Claimed by another program already, or made by one that did not open it to its group.
        if (prohibido(errno))
            retirar_aparte(ruta, texto);
        return;
    }
    // What a program that died claiming it left.
    ::rmdir((ruta / RETIRO).c_str());
    quitar(ruta.c_str(), {retirado.c_str()}, PACIENCIA_RETIRO);
}

#endif

} // namespace

#ifdef _WIN32

struct CerrojoDatos::Estado {
    explicit Estado(const QString& ruta)
        : archivo(ruta) {}
    QLockFile archivo;
};

CerrojoDatos::CerrojoDatos(const fs::path& carpeta, std::chrono::milliseconds espera,
                           const AlEsperar& al_esperar, std::string_view equipo)
    : estado_(std::make_unique<Estado>(
          nombre_qt(carpeta / nombre_cerrojo(carpeta_sincronizada(carpeta), equipo)))) {
    QLockFile& archivo = estado_->archivo;
    archivo.setStaleLockTime(CERROJO_CADUCADO);
    const auto limite = std::chrono::steady_clock::now() + espera;
    Aviso aviso(al_esperar);
    while (!archivo.tryLock(std::chrono::milliseconds::zero())) {
        switch (archivo.error()) {
        case QLockFile::LockFailedError:
            break;
        case QLockFile::PermissionError:
            throw ErrorArchivo("No se pudo reservar la carpeta de datos para guardar: permiso denegado");
        default:
            throw ErrorArchivo("No se pudo reservar la carpeta de datos para guardar: no se pudo crear «" +
                               std::string(NOMBRE_CERROJO) + "»");
        }
        if (std::chrono::steady_clock::now() >= limite)
            throw ErrorAlmacen(
                "Otro ZunVELA está usando la carpeta de datos y no responde. Inténtalo de nuevo "
                "en unos segundos.");
        aviso.entre_intentos();
        std::this_thread::sleep_for(pausa());
    }
    ++veces;
}

CerrojoDatos::~CerrojoDatos() = default;

#else

struct CerrojoDatos::Estado {
    // Made before the lock is: letting it go allocates nothing.
    std::string ruta;
    std::string titular;
    std::string quien;
    std::vector<char> leido;
    int fd = -1;
    std::string texto;
    std::mutex m;
    std::condition_variable fin;
    bool terminar = false;
    std::thread latido;

    // Rewrites the time in place, same length, while the lock is held.
    void latir() {
        std::unique_lock<std::mutex> l(m);
        while (!fin.wait_for(l, LATIDO, [this] { return terminar; })) {
            const std::string t = texto_latido(ms_de_reloj());
            const auto en = static_cast<off_t>(texto.size() - 1 - ANCHO_LATIDO);
            if (::pwrite(fd, t.data(), t.size(), en) == static_cast<ssize_t>(t.size()))
                texto.replace(static_cast<std::size_t>(en), ANCHO_LATIDO, t);
        }
    }

    // Writes who holds the lock into the folder just made; 0, or the system's error with nothing left open.
    int escribir_titular(unsigned modo) {
        texto = texto_titular(ms_de_reloj(), quien);
        leido.resize(texto.size() + 1);
        fd = ::open(titular.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        const ssize_t n = fd < 0 ? -1 : ::write(fd, texto.data(), texto.size());
        if (n == static_cast<ssize_t>(texto.size())) {
            ::fchmod(fd, static_cast<mode_t>(modo));
            return 0;
        }
        const int error = n < 0 ? errno : ENOSPC;
        cerrar();
        return error;
    }

    void cerrar() noexcept {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Whether the lock on disk is still the one this program made: not when it was taken over as stale
    // meanwhile. One that cannot be read now is taken to be, as before it was read at all.
    bool sigue_siendo_mio() noexcept {
        struct stat st {};
        if (::lstat(ruta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return false;
        const int f = ::open(titular.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        if (f < 0)
            return errno != ENOENT;
        std::size_t n = 0;
        while (n < leido.size()) {
            const ssize_t r = ::read(f, leido.data() + n, leido.size() - n);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0)
                break;
            n += static_cast<std::size_t>(r);
        }
        ::close(f);
        return std::string_view(leido.data(), n) == texto;
    }
};

CerrojoDatos::CerrojoDatos(const fs::path& carpeta, std::chrono::milliseconds espera,
                           const AlEsperar& al_esperar, std::string_view equipo)
    : estado_(std::make_unique<Estado>()) {
    Estado& e = *estado_;
    const bool propio = carpeta_sincronizada(carpeta);
    const fs::path ruta = carpeta / nombre_cerrojo(propio, equipo);
    e.quien = equipo.empty() ? yo().equipo : std::string(equipo);
    e.ruta = ruta.string();
    e.titular = (ruta / TITULAR).string();
    const auto limite = std::chrono::steady_clock::now() + espera;
    Visto sin_titular;
    const unsigned modo = modo_archivo_nuevo(carpeta);
    // Group-writable where the folder is, so that another account of its group can take it over once stale.
    const unsigned modo_carpeta = modo_carpeta_nueva(carpeta);
    Aviso aviso(al_esperar);
    for (;;) {
        // Making a folder is exclusive on network shares too, where flock, fcntl locks and even an exclusive
        // create through some clients are not.
        if (::mkdir(e.ruta.c_str(), static_cast<mode_t>(modo_carpeta)) == 0) {
            int error = 0;
            try {
                fijar_modo_carpeta(ruta, modo_carpeta);
                error = e.escribir_titular(modo);
                if (error == 0) {
                    e.latido = std::thread([&e] { e.latir(); });
                    break;
                }
            } catch (const std::system_error&) {
                // No thread for the heartbeat (a limit of processes per user): nothing of the lock stays.
                e.cerrar();
                quitar(e.ruta.c_str(), {e.titular.c_str()});
                throw ErrorAlmacen("No se pudo reservar la carpeta de datos para guardar: el sistema no deja "
                                   "crear más hilos a ZunVELA. Cierra algún programa e inténtalo de nuevo.");
            } catch (...) {
                e.cerrar();
                quitar(e.ruta.c_str(), {e.titular.c_str()});
                throw;
            }
            quitar(e.ruta.c_str(), {e.titular.c_str()});
            // A share may answer a passing I/O error on the name another computer has just let go, and its
            // client may not see for a moment the folder just made.
            if ((!pasajero(error) && error != ENOENT) || std::chrono::steady_clock::now() >= limite)
                throw ErrorArchivo("No se pudo reservar la carpeta de datos para guardar: " +
                                   motivo_sistema(error));
            aviso.entre_intentos();
            std::this_thread::sleep_for(pausa());
            continue;
        }
        const int error = errno;
        if (error != EEXIST && !pasajero(error))
            throw ErrorArchivo("No se pudo reservar la carpeta de datos para guardar: " +
                               motivo_sistema(error));
        if (const auto texto = leer_cerrojo(ruta);
            texto && caducado(ruta, *texto, sin_titular, e.quien, propio))
            retirar(ruta, *texto);
        if (std::chrono::steady_clock::now() >= limite) {
            if (error != EEXIST)
                throw ErrorArchivo("No se pudo reservar la carpeta de datos para guardar: " +
                                   motivo_sistema(error));
            throw ErrorAlmacen(
                "Otro ZunVELA está usando la carpeta de datos y no responde. Inténtalo de nuevo "
                "en unos segundos.");
        }
        aviso.entre_intentos();
        std::this_thread::sleep_for(pausa());
    }
    ++veces;
}

CerrojoDatos::~CerrojoDatos() {
    Estado& e = *estado_;
    {
        const std::lock_guard<std::mutex> l(e.m);
        e.terminar = true;
    }
    e.fin.notify_all();
    e.latido.join();
    // Closed first: a network share does not remove a file that is still open.
    e.cerrar();
    if (e.sigue_siendo_mio())
        quitar(e.ruta.c_str(), {e.titular.c_str()});
}

#endif

std::uint64_t CerrojoDatos::veces_tomado() noexcept {
    return veces.load();
}

bool es_archivo_de_cerrojo(std::string_view nombre) {
    return nombre.starts_with(NOMBRE_CERROJO);
}

Huella huella(const std::optional<std::string>& contenido) {
    if (!contenido)
        return std::nullopt;
    return huella(std::string_view(*contenido));
}

Huella huella(std::string_view contenido) {
    std::array<unsigned char, 32> h{};
    unsigned int largo = 0;
    if (EVP_Digest(contenido.data(), contenido.size(), h.data(), &largo, EVP_sha256(), nullptr) != 1 ||
        largo != h.size())
        throw std::runtime_error("SHA-256 no disponible");
    return h;
}

void HuellaPorPartes::Liberar::operator()(EVP_MD_CTX* ctx) const noexcept {
    EVP_MD_CTX_free(ctx);
}

HuellaPorPartes::HuellaPorPartes()
    : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 no disponible");
}

void HuellaPorPartes::anadir(std::string_view pieza) {
    if (EVP_DigestUpdate(ctx_.get(), pieza.data(), pieza.size()) != 1)
        throw std::runtime_error("SHA-256 no disponible");
}

Huella HuellaPorPartes::terminar() {
    std::array<unsigned char, 32> h{};
    unsigned int largo = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), h.data(), &largo) != 1 || largo != h.size())
        throw std::runtime_error("SHA-256 no disponible");
    return h;
}

Huella huella_leida(const fs::path& ruta) noexcept {
    try {
        HuellaPorPartes h;
        if (!leer_por_trozos(ruta, [&](std::string_view trozo) { h.anadir(trozo); }))
            return std::nullopt;
        return h.terminar();
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<std::string> leer_si_existe(const fs::path& ruta, std::size_t maximo, bool estaba) {
    // A share's client may not find, for a moment, a file another computer is replacing: one seen a moment
    // ago, or found and then not there to open, is looked for again for a while.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    for (;;) {
        std::error_code ec;
        if (fs::exists(ruta, ec) || ec) {
            try {
                return leer_archivo(ruta, maximo);
            } catch (const ErrorArchivo& e) {
                if (e.codigo != ENOENT || std::chrono::steady_clock::now() >= limite)
                    throw;
            }
        } else if (!estaba || std::chrono::steady_clock::now() >= limite) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

} // namespace zunvela
