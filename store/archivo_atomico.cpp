#include "store/archivo_atomico.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zunvela {

namespace fs = std::filesystem;

std::string motivo_sistema(int e) {
    switch (e) {
    case ENOSPC:
        return "el disco está lleno";
#ifdef EDQUOT
    case EDQUOT:
        return "se agotó la cuota de disco";
#endif
    case EACCES:
    case EPERM:
        return "permiso denegado";
    case EROFS:
        return "el disco es de solo lectura";
    case ENOENT:
        return "no existe el archivo o la carpeta";
    case ENOTDIR:
        return "una parte de la ruta no es una carpeta";
    case EISDIR:
        return "es una carpeta";
    case EEXIST:
        return "ya existe un archivo con ese nombre";
    case EIO:
        return "error de entrada/salida del disco";
    default:
        return std::generic_category().message(e);
    }
}

namespace {

std::string motivo(const std::error_code& ec) {
    const auto cond = ec.default_error_condition();
    if (cond.category() == std::generic_category())
        return motivo_sistema(cond.value());
    return ec.message();
}

std::string texto(const fs::path& p) {
    const auto u = p.u8string();
    return std::string(u.begin(), u.end());
}

// Files are named by their name alone ("usuarios.json"), which is what the user recognises.
std::string nombre(const fs::path& p) {
    return texto(p.has_filename() ? p.filename() : p);
}

[[noreturn]] void no_guardado(const fs::path& ruta, const std::string& por) {
    throw ErrorArchivo("No se pudo guardar «" + nombre(ruta) + "»: " + por);
}

} // namespace

#ifdef _WIN32

void escribir_atomico(const fs::path& ruta, std::string_view contenido) {
    fs::path tmp = ruta;
    tmp += L".tmp";
    std::error_code ec;
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.is_open())
            no_guardado(ruta, motivo_sistema(errno));
        f.write(contenido.data(), static_cast<std::streamsize>(contenido.size()));
        f.flush();
        f.close();
        if (f.fail()) {
            fs::remove(tmp, ec);
            no_guardado(ruta, motivo_sistema(EIO));
        }
    }
    if (!MoveFileExW(tmp.c_str(), ruta.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto e = static_cast<int>(GetLastError());
        fs::remove(tmp, ec);
        no_guardado(ruta, std::system_category().message(e));
    }
}

#else

void escribir_atomico(const fs::path& ruta, std::string_view contenido) {
    fs::path tmp = ruta;
    tmp += ".tmp";

    // A link planted in a shared folder must not redirect the write.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0)
        no_guardado(ruta, motivo_sistema(errno));

    auto fallar = [&](int e) {
        if (fd >= 0)
            ::close(fd);
        ::unlink(tmp.c_str());
        no_guardado(ruta, motivo_sistema(e));
    };

    // A replaced file keeps the permissions it was given.
    struct stat st {};
    if (::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::fchmod(fd, st.st_mode & 07777) != 0)
        fallar(errno);

    const char* p = contenido.data();
    std::size_t resto = contenido.size();
    while (resto > 0) {
        const ssize_t n = ::write(fd, p, resto);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fallar(errno);
        }
        if (n == 0)
            fallar(EIO);
        p += n;
        resto -= static_cast<std::size_t>(n);
    }
    while (::fsync(fd) != 0) {
        if (errno != EINTR)
            fallar(errno);
    }
    const int cerrado = ::close(fd);
    fd = -1;
    // On Linux the descriptor is gone even after EINTR, and the data is already synced.
    if (cerrado != 0 && errno != EINTR)
        fallar(errno);

    if (::rename(tmp.c_str(), ruta.c_str()) != 0)
        fallar(errno);

    // The new name only survives a crash once the folder itself is synced. The new contents are in place by
    // now; a folder that cannot be opened or does not support syncing is left as it is, but a disk that
    // reports a failure is reported too.
    const fs::path carpeta = ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
    const int dfd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        int e = 0;
        while (::fsync(dfd) != 0) {
            if (errno != EINTR) {
                e = errno;
                break;
            }
        }
        ::close(dfd);
        if (e != 0 && e != EINVAL && e != ENOTSUP && e != EROFS)
            no_guardado(ruta, motivo_sistema(e));
    }
}

#endif

std::string leer_archivo(const fs::path& ruta, std::size_t maximo) {
    auto no_leido = [&](const std::string& por) -> ErrorArchivo {
        return ErrorArchivo("No se pudo leer «" + nombre(ruta) + "»: " + por);
    };
    std::error_code ec;
    if (fs::is_directory(ruta, ec))
        throw no_leido(motivo_sistema(EISDIR));

    errno = 0;
    std::ifstream f(ruta, std::ios::binary);
    if (!f.is_open())
        throw no_leido(motivo_sistema(errno != 0 ? errno : ENOENT));

    std::string datos;
    if (const auto tam = fs::file_size(ruta, ec); !ec && tam <= maximo)
        datos.reserve(static_cast<std::size_t>(tam));
    char trozo[1 << 16];
    while (f) {
        f.read(trozo, sizeof trozo);
        const auto n = static_cast<std::size_t>(f.gcount());
        if (n > maximo - datos.size())
            throw no_leido("el archivo es demasiado grande");
        datos.append(trozo, n);
    }
    if (f.bad())
        throw no_leido(motivo_sistema(EIO));
    return datos;
}

void crear_carpeta(const fs::path& ruta) {
    std::error_code ec;
    fs::create_directories(ruta, ec);
    if (ec)
        throw ErrorArchivo("No se pudo crear la carpeta «" + texto(ruta) + "»: " + motivo(ec));
    if (!fs::is_directory(ruta, ec))
        throw ErrorArchivo("No se pudo crear la carpeta «" + texto(ruta) +
                           "»: ya existe un archivo con ese nombre");
}

} // namespace zunvela
