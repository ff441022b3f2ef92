#include "store/firma_archivo.hpp"

#include <cerrno>
#include <chrono>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zunvela {

namespace fs = std::filesystem;

FirmaArchivo firma_archivo(const fs::path& ruta) noexcept {
    FirmaArchivo f;
#ifdef _WIN32
    std::error_code ec;
    const fs::file_status estado = fs::status(ruta, ec);
    if (estado.type() == fs::file_type::not_found) {
        f.estado = FirmaArchivo::Estado::ausente;
        return f;
    }
    if (ec)
        return f;
    const std::uintmax_t tam = fs::file_size(ruta, ec);
    if (ec)
        return f;
    const auto cuando = fs::last_write_time(ruta, ec);
    if (ec)
        return f;
    f.tam = tam;
    f.modificado_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(cuando.time_since_epoch()).count();
#else
    struct stat st {};
    if (::stat(ruta.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            f.estado = FirmaArchivo::Estado::ausente;
        return f;
    }
    f.tam = static_cast<std::uintmax_t>(st.st_size);
    f.dispositivo = static_cast<std::uintmax_t>(st.st_dev);
    f.inodo = static_cast<std::uintmax_t>(st.st_ino);
    f.modificado_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    f.cambiado_ns = static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
#endif
    f.estado = FirmaArchivo::Estado::presente;
    return f;
}

} // namespace zunvela
