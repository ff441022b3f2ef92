#include "store/cerrojo.hpp"

#ifdef _WIN32
#include <QLockFile>
#include <QString>
#endif

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/archivo_atomico.hpp"
#include "store/errores.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

std::atomic<std::uint64_t> veces{0};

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
// (the boot and the process namespace) and the last heartbeat, at a fixed width so it can be rewritten in
// place.
struct Titular {
    long pid = 0;
    std::string equipo;
    std::string arranque;
    std::string espacio;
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

std::string texto_titular(std::int64_t latido) {
    const Titular& t = yo();
    // Not kept with the rest: a forked child is another holder.
    return std::to_string(::getpid()) + "\nZunVELA\n" + t.equipo + "\narranque " + t.arranque + "\nespacio " +
           t.espacio + "\nlatido " + texto_latido(latido) + "\n";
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
    if (lineas.size() < 3 || lineas[0].empty() || lineas[0].size() > 18 ||
        !std::all_of(lineas[0].begin(), lineas[0].end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    Titular t;
    t.pid = std::stol(lineas[0]);
    t.equipo = lineas[2];
    for (std::size_t i = 3; i < lineas.size(); ++i) {
        const std::string& l = lineas[i];
        if (l.starts_with("arranque "))
            t.arranque = l.substr(9);
        else if (l.starts_with("espacio "))
            t.espacio = l.substr(8);
        else if (l.starts_with("latido ") && l.size() == 7 + ANCHO_LATIDO &&
                 std::all_of(l.begin() + 7, l.end(), [](char c) { return c >= '0' && c <= '9'; }))
            t.latido = std::stoll(l.substr(7));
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

// Removes a lock folder (or an older program's lock file), trying again for a while: a network share does
// not remove what another computer still has open for a moment.
void quitar(const fs::path& ruta) {
    const auto limite = std::chrono::steady_clock::now() + ESPERA_CERROJO;
    struct stat st {};
    const bool carpeta = ::lstat(ruta.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    const fs::path titular = ruta / TITULAR;
    while (carpeta && ::unlink(titular.c_str()) != 0 && errno != ENOENT &&
           std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while ((carpeta ? ::rmdir(ruta.c_str()) : ::unlink(ruta.c_str())) != 0 && errno != ENOENT &&
           std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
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
bool caducado(const fs::path& ruta, const std::string& texto, Visto& sin_titular) {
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
    const bool aqui = titular->equipo == mio.equipo &&
                      (titular->arranque.empty() || titular->arranque == mio.arranque) &&
                      (titular->espacio.empty() || titular->espacio == mio.espacio);
    if (aqui)
        return titular->pid <= 0 || (::kill(static_cast<pid_t>(titular->pid), 0) != 0 && errno == ESRCH);
    if (quieto_desde(ruta, texto) >= CERROJO_CADUCADO)
        return true;
    const auto edad =
        titular->latido ? std::chrono::milliseconds(ms_de_reloj() - *titular->latido) : edad_archivo(ruta);
    return edad >= CERROJO_CADUCADO;
}

// Moves the stale lock out of the way under a name of its own, and only then removes it: if another program
// has put its own lock there meanwhile, that one is put back rather than removed.
void retirar(const fs::path& ruta, const std::string& texto) {
    fs::path aparte = ruta;
    aparte += ".caducado-" + std::to_string(::getpid()) + "-" + std::to_string(ms_de_reloj());
    if (::rename(ruta.c_str(), aparte.c_str()) != 0)
        return;
    if (leer_cerrojo(aparte) == texto)
        quitar(aparte);
    else
        ::rename(aparte.c_str(), ruta.c_str());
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
                           const AlEsperar& al_esperar)
    : estado_(std::make_unique<Estado>(nombre_qt(carpeta / fs::path(NOMBRE_CERROJO)))) {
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
    fs::path ruta;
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
};

namespace {
// Writes who holds the lock into the folder just made; 0, or the system's error with nothing left open.
int escribir_titular(const fs::path& ruta, unsigned modo, std::string& texto, int& fd) {
    texto = texto_titular(ms_de_reloj());
    const fs::path titular = ruta / TITULAR;
    fd = ::open(titular.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const ssize_t n = fd < 0 ? -1 : ::write(fd, texto.data(), texto.size());
    if (n == static_cast<ssize_t>(texto.size())) {
        ::fchmod(fd, static_cast<mode_t>(modo));
        return 0;
    }
    const int error = n < 0 ? errno : ENOSPC;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    return error;
}
} // namespace

CerrojoDatos::CerrojoDatos(const fs::path& carpeta, std::chrono::milliseconds espera,
                           const AlEsperar& al_esperar)
    : estado_(std::make_unique<Estado>()) {
    Estado& e = *estado_;
    e.ruta = carpeta / fs::path(NOMBRE_CERROJO);
    const auto limite = std::chrono::steady_clock::now() + espera;
    Visto sin_titular;
    const unsigned modo = modo_archivo_nuevo(carpeta);
    Aviso aviso(al_esperar);
    for (;;) {
        // Making a folder is exclusive on network shares too, where flock, fcntl locks and even an exclusive
        // create through some clients are not.
        if (::mkdir(e.ruta.c_str(), static_cast<mode_t>(modo | ((modo & 0444) >> 2))) == 0) {
            const int error = escribir_titular(e.ruta, modo, e.texto, e.fd);
            if (error == 0)
                break;
            quitar(e.ruta);
            // A share may answer a passing I/O error on the name another computer has just let go.
            if (!pasajero(error) || std::chrono::steady_clock::now() >= limite)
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
        if (const auto texto = leer_cerrojo(e.ruta); texto && caducado(e.ruta, *texto, sin_titular))
            retirar(e.ruta, *texto);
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
    e.latido = std::thread([&e] { e.latir(); });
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
    ::close(e.fd);
    // A lock taken over as stale meanwhile belongs to someone else now.
    if (const auto texto = leer_cerrojo(e.ruta); !texto || *texto == e.texto)
        quitar(e.ruta);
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

std::optional<std::string> leer_si_existe(const fs::path& ruta, std::size_t maximo) {
    std::error_code ec;
    if (!fs::exists(ruta, ec) && !ec)
        return std::nullopt;
    return leer_archivo(ruta, maximo);
}

} // namespace zunvela
