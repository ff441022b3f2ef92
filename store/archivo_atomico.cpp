#include "store/archivo_atomico.hpp"

#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <variant>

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

bool sin_permiso(const std::exception& e) noexcept {
    const auto* a = dynamic_cast<const ErrorArchivo*>(&e);
    return a && (a->codigo == EACCES || a->codigo == EPERM);
}

std::string mensaje_sin_permiso(const fs::path& archivo) {
    const auto u = archivo.u8string();
    return "No se puede leer «" + std::string(u.begin(), u.end()) +
           "»: tu cuenta del sistema no tiene permiso para leerlo. Es un problema de permisos, no de los "
           "datos: "
           "pide a quien administra el equipo permiso de lectura y escritura para tu cuenta en la carpeta de "
           "datos y en sus archivos (por ejemplo, con un grupo común).";
}

namespace {

#ifdef _WIN32
std::string motivo(const std::error_code& ec) {
    const auto cond = ec.default_error_condition();
    if (cond.category() == std::generic_category())
        return motivo_sistema(cond.value());
    return ec.message();
}
#endif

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

std::string medida(std::size_t bytes) {
    if (bytes >= (1u << 30) && bytes % (1u << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    if (bytes >= (1u << 10) && bytes % (1u << 10) == 0)
        return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

} // namespace

#ifdef _WIN32

unsigned modo_archivo_nuevo(const fs::path&, Alcance) {
    return 0600;
}

namespace {

void escribir_sin_tope(const fs::path& ruta, const Productor& producir, Alcance,
                       const std::function<void()>& antes_de_reemplazar) {
    fs::path tmp = ruta;
    tmp += L".tmp";
    std::error_code ec;
    {
        std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
        if (!f.is_open())
            no_guardado(ruta, motivo_sistema(errno));
        try {
            producir([&](std::string_view pieza) {
                f.write(pieza.data(), static_cast<std::streamsize>(pieza.size()));
            });
        } catch (...) {
            f.close();
            fs::remove(tmp, ec);
            throw;
        }
        f.flush();
        f.close();
        if (f.fail()) {
            fs::remove(tmp, ec);
            no_guardado(ruta, motivo_sistema(EIO));
        }
    }
    if (antes_de_reemplazar) {
        try {
            antes_de_reemplazar();
        } catch (...) {
            fs::remove(tmp, ec);
            throw;
        }
    }
    if (!MoveFileExW(tmp.c_str(), ruta.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const auto e = static_cast<int>(GetLastError());
        fs::remove(tmp, ec);
        no_guardado(ruta, std::system_category().message(e));
    }
}

} // namespace

#else

namespace {

// What a share answers while the file is still open elsewhere; never a lasting answer on a local disk.
bool ocupado(int e) {
    return e == EBUSY || e == EEXIST || e == ETXTBSY;
}

template <typename Operacion> int reintentar(Operacion op) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (op() == 0)
            return 0;
        const int e = errno;
        if (!ocupado(e) || std::chrono::steady_clock::now() >= limite)
            return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

fs::path carpeta_de(const fs::path& ruta) {
    return ruta.has_parent_path() ? ruta.parent_path() : fs::path(".");
}

} // namespace

int renombrar(const fs::path& de, const fs::path& a) {
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        if (::rename(de.c_str(), a.c_str()) == 0)
            return 0;
        const int e = errno;
        // A share reports the target still open elsewhere in several ways, "no such file" among them while
        // the source is plainly there.
        struct stat st {};
        const bool reintentable =
            ocupado(e) || e == EACCES || e == EIO || (e == ENOENT && ::lstat(de.c_str(), &st) == 0);
        if (!reintentable || std::chrono::steady_clock::now() >= limite)
            return e;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

int retirar_archivo(const fs::path& ruta) {
    const int e = reintentar([&] { return ::unlink(ruta.c_str()); });
    return e == ENOENT ? 0 : e;
}

unsigned modo_archivo_nuevo(const fs::path& carpeta, Alcance alcance) {
    unsigned modo = 0600;
    struct stat st {};
    if (alcance == Alcance::privado || ::stat(carpeta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return modo;
    if ((st.st_mode & S_IWGRP) != 0)
        modo |= 0060;
    if ((st.st_mode & S_IWOTH) != 0)
        modo |= 0006;
    return modo;
}

namespace {

void escribir_sin_tope(const fs::path& ruta, const Productor& producir, Alcance alcance,
                       const std::function<void()>& antes_de_reemplazar) {
    fs::path tmp = ruta;
    tmp += ".tmp";
    const fs::path carpeta = carpeta_de(ruta);

    // A save that died before its rename may have left the temporary behind, possibly owned by another
    // account of a shared folder, and anything planted there (a link, a FIFO) must neither redirect nor block
    // the write: remove whatever it is, then create it afresh.
    retirar_archivo(tmp);
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        no_guardado(ruta, motivo_sistema(errno));

    auto fallar = [&](int e) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        ::unlink(tmp.c_str());
        no_guardado(ruta, motivo_sistema(e));
    };

    // A replaced file keeps its permissions, but a private one never inherits a wider mode; the umask neither
    // widens nor narrows a new one.
    struct stat st {};
    const bool reemplaza =
        alcance != Alcance::privado && ::stat(ruta.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    const auto modo =
        static_cast<mode_t>(reemplaza ? (st.st_mode & 07777) : modo_archivo_nuevo(carpeta, alcance));
    if (::fchmod(fd, modo) != 0)
        fallar(errno);

    const auto escribir = [&](std::string_view pieza) {
        const char* p = pieza.data();
        std::size_t resto = pieza.size();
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
    };
    try {
        producir(escribir);
    } catch (...) {
        // What could not be produced leaves nothing behind either.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
        }
        throw;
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
    if (antes_de_reemplazar) {
        try {
            antes_de_reemplazar();
        } catch (...) {
            ::unlink(tmp.c_str());
            throw;
        }
    }

    if (const int e = renombrar(tmp, ruta); e != 0)
        fallar(e);

    // The new name only survives a crash once the folder itself is synced. But the synced contents are in
    // place by now and every reader sees them: calling this a failure would make the caller drop a change
    // that is on disk, and a retry would save it twice.
    const int dfd = ::open(carpeta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        while (::fsync(dfd) != 0 && errno == EINTR) {
        }
        ::close(dfd);
    }
}

} // namespace

#endif

#ifndef _WIN32

namespace {

struct Motivo {
    std::string texto;
    int error = 0;
};

Motivo del_sistema(int e) {
    return Motivo{motivo_sistema(e), e};
}

// The file's bytes once, piece by piece, after `preparar` learns its size; or why not.
template <typename Preparar, typename Recibir>
std::optional<Motivo> recorrer(const fs::path& ruta, std::size_t maximo, Preparar&& preparar,
                               Recibir&& recibir) {
    // Non-blocking, so that a FIFO planted in the folder is refused instead of waited on for ever.
    const int fd = ::open(ruta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return del_sistema(errno);
    struct Cerrar {
        int fd;
        ~Cerrar() { ::close(fd); }
    } cerrar{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return del_sistema(errno);
    if (S_ISDIR(st.st_mode))
        return Motivo{motivo_sistema(EISDIR)};
    if (!S_ISREG(st.st_mode))
        return Motivo{"no es un archivo normal"};
    if (static_cast<std::uintmax_t>(st.st_size) > maximo)
        return Motivo{"el archivo es demasiado grande"};

    preparar(static_cast<std::size_t>(st.st_size));
    std::size_t leidos = 0;
    char trozo[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, trozo, sizeof trozo);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return del_sistema(errno);
        }
        if (n == 0)
            break;
        if (static_cast<std::size_t>(n) > maximo - leidos)
            return Motivo{"el archivo es demasiado grande"};
        leidos += static_cast<std::size_t>(n);
        recibir(std::string_view(trozo, static_cast<std::size_t>(n)));
    }
    return std::nullopt;
}

std::variant<std::string, Motivo> leer_una_vez(const fs::path& ruta, std::size_t maximo) {
    std::string datos;
    auto motivo = recorrer(
        ruta, maximo, [&](std::size_t tam) { datos.reserve(tam); },
        [&](std::string_view trozo) { datos.append(trozo); });
    if (motivo)
        return std::move(*motivo);
    return datos;
}

} // namespace

#endif

std::string leer_archivo(const fs::path& ruta, std::size_t maximo) {
    auto no_leido = [&](const std::string& por, int error = 0) -> ErrorArchivo {
        return ErrorArchivo("No se pudo leer «" + nombre(ruta) + "»: " + por, error);
    };
#ifdef _WIN32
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
#else
    // A network share mounted through FUSE may still hold the size the file had before another computer
    // replaced it, and the read then stops there: a read that disagrees with the file's size is read again
    // until the cached size has expired.
    const auto limite = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (;;) {
        auto leido = leer_una_vez(ruta, maximo);
        if (auto* datos = std::get_if<std::string>(&leido)) {
            struct stat st {};
            if (::stat(ruta.c_str(), &st) != 0 || static_cast<std::uintmax_t>(st.st_size) == datos->size() ||
                std::chrono::steady_clock::now() >= limite)
                return std::move(*datos);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        // A share also answers a passing I/O error while another computer replaces the file.
        const Motivo& motivo = std::get<Motivo>(leido);
        if (motivo.error == EIO && std::chrono::steady_clock::now() < limite) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        throw no_leido(motivo.texto, motivo.error);
    }
#endif
}

bool leer_por_trozos(const fs::path& ruta, const std::function<void(std::string_view)>& recibir,
                     std::size_t maximo) {
#ifdef _WIN32
    static_cast<void>(ruta);
    static_cast<void>(recibir);
    static_cast<void>(maximo);
    return false;
#else
    std::size_t previstos = 0, leidos = 0;
    const auto motivo = recorrer(
        ruta, maximo, [&](std::size_t tam) { previstos = tam; },
        [&](std::string_view trozo) {
            leidos += trozo.size();
            recibir(trozo);
        });
    struct stat st {};
    return !motivo && leidos == previstos && ::stat(ruta.c_str(), &st) == 0 &&
           static_cast<std::uintmax_t>(st.st_size) == leidos;
#endif
}

#ifdef _WIN32

void crear_carpeta(const fs::path& ruta, Alcance) {
    std::error_code ec;
    fs::create_directories(ruta, ec);
    if (ec)
        throw ErrorArchivo("No se pudo crear la carpeta «" + texto(ruta) + "»: " + motivo(ec));
    if (!fs::is_directory(ruta, ec))
        throw ErrorArchivo("No se pudo crear la carpeta «" + texto(ruta) +
                           "»: ya existe un archivo con ese nombre");
}

unsigned modo_carpeta_nueva(const fs::path&, Alcance) {
    return 0700;
}

void fijar_modo_carpeta(const fs::path&, unsigned) noexcept {}

#else

void crear_carpeta(const fs::path& ruta, Alcance alcance) {
    auto fallo = [&](const std::string& por) {
        return ErrorArchivo("No se pudo crear la carpeta «" + texto(ruta) + "»: " + por);
    };
    std::error_code ec;
    if (fs::is_directory(ruta, ec))
        return;
    const fs::path padre = carpeta_de(ruta);
    if (padre != ruta && !fs::is_directory(padre, ec))
        crear_carpeta(padre, alcance);
    const unsigned modo = modo_carpeta_nueva(padre, alcance);
    if (::mkdir(ruta.c_str(), static_cast<mode_t>(modo)) != 0) {
        const int e = errno;
        // Made meanwhile by another program; a network share may answer something other than EEXIST.
        if (fs::is_directory(ruta, ec))
            return;
        throw fallo(motivo_sistema(e));
    }
    fijar_modo_carpeta(ruta, modo);
}

unsigned modo_carpeta_nueva(const fs::path& padre, Alcance alcance) {
    const unsigned archivo = modo_archivo_nuevo(padre, alcance);
    // Whoever may read and write a new file in the parent may also list and enter the new folder.
    return archivo | ((archivo & 0444) >> 2);
}

void fijar_modo_carpeta(const fs::path& ruta, unsigned modo) noexcept {
    struct stat st {};
    if (::lstat(ruta.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    // A private folder keeps no group of its parent's either.
    const bool grupo = (modo & 0070) != 0;
    ::chmod(ruta.c_str(), static_cast<mode_t>(modo | (grupo ? (st.st_mode & S_ISGID) : 0)));
}

#endif
void escribir_atomico(const fs::path& ruta, const Productor& producir, Alcance alcance, std::size_t tope,
                      const std::function<void()>& antes_de_reemplazar) {
    if (tope == SIN_TOPE) {
        escribir_sin_tope(ruta, producir, alcance, antes_de_reemplazar);
        return;
    }
    // Counted as it is written: what the reader would refuse stops here, before the rename.
    escribir_sin_tope(
        ruta,
        [&](const std::function<void(std::string_view)>& escribir) {
            std::size_t escritos = 0;
            producir([&](std::string_view pieza) {
                if (pieza.size() > tope - escritos)
                    no_guardado(ruta,
                                "pasaría de " + medida(tope) +
                                    ", más de lo que se podría volver a abrir. No se ha cambiado nada.");
                escritos += pieza.size();
                escribir(pieza);
            });
        },
        alcance, antes_de_reemplazar);
}

void escribir_atomico(const fs::path& ruta, std::string_view contenido, Alcance alcance, std::size_t tope) {
    escribir_atomico(
        ruta, [&](const std::function<void(std::string_view)>& escribir) { escribir(contenido); }, alcance,
        tope);
}

} // namespace zunvela
