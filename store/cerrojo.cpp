#include "store/cerrojo.hpp"

#include <QFile>
#include <QLockFile>
#include <QString>

#include <openssl/evp.h>

#include <random>
#include <system_error>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "store/archivo_atomico.hpp"
#include "store/errores.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

QString nombre_qt(const fs::path& p) {
#ifdef _WIN32
    return QString::fromStdWString(p.native());
#else
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
#endif
}

// Short, scattered retries: QLockFile's own wait doubles its sleeps up to seconds, so a program that keeps
// coming back would starve one that waits.
std::chrono::milliseconds pausa() {
    thread_local std::minstd_rand azar{std::random_device{}()};
    return std::chrono::milliseconds(std::uniform_int_distribution<int>(2, 20)(azar));
}

// QLockFile creates the file and writes its holder into it a moment later. A program that dies in between
// leaves an empty file, which QLockFile only gives up after the stale time; no live holder stays empty for
// this long.
constexpr auto VACIO_CADUCADO = std::chrono::seconds(2);

void retirar_si_vacio(const fs::path& ruta) {
    std::error_code ec;
    const auto tam = fs::file_size(ruta, ec);
    if (ec || tam != 0)
        return;
    const auto edad = fs::file_time_type::clock::now() - fs::last_write_time(ruta, ec);
    if (ec || (edad < VACIO_CADUCADO && edad > -VACIO_CADUCADO))
        return;
#ifdef _WIN32
    // A holder still running keeps the file open, and then it cannot be removed.
    fs::remove(ruta, ec);
#else
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return;
    // A live holder keeps a lock on its descriptor; and the name must still be this very file, not one a
    // faster program has just created in its place.
    struct stat abierto {};
    struct stat nombrado {};
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &abierto) == 0 && abierto.st_size == 0 &&
        ::lstat(ruta.c_str(), &nombrado) == 0 && nombrado.st_ino == abierto.st_ino &&
        nombrado.st_dev == abierto.st_dev)
        ::unlink(ruta.c_str());
    ::close(fd);
#endif
}

} // namespace

struct CerrojoDatos::Estado {
    explicit Estado(const QString& ruta)
        : archivo(ruta) {}
    QLockFile archivo;
};

CerrojoDatos::CerrojoDatos(const fs::path& carpeta, std::chrono::milliseconds espera)
    : estado_(std::make_unique<Estado>(nombre_qt(carpeta / fs::path(NOMBRE_CERROJO)))) {
    const fs::path ruta = carpeta / fs::path(NOMBRE_CERROJO);
    QLockFile& archivo = estado_->archivo;
    archivo.setStaleLockTime(CERROJO_CADUCADO);
    const auto limite = std::chrono::steady_clock::now() + espera;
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
        retirar_si_vacio(ruta);
        retirar_si_vacio(fs::path(ruta) += ".rmlock");
        if (std::chrono::steady_clock::now() >= limite)
            throw ErrorAlmacen(
                "Otro ZunVELA está usando la carpeta de datos y no responde. Inténtalo de nuevo "
                "en unos segundos.");
        std::this_thread::sleep_for(pausa());
    }
}

CerrojoDatos::~CerrojoDatos() = default;

bool es_archivo_de_cerrojo(std::string_view nombre) {
    return nombre == NOMBRE_CERROJO || nombre == std::string(NOMBRE_CERROJO) + ".rmlock";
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

std::optional<std::string> leer_si_existe(const fs::path& ruta) {
    std::error_code ec;
    if (!fs::exists(ruta, ec) && !ec)
        return std::nullopt;
    return leer_archivo(ruta);
}

} // namespace zunvela
