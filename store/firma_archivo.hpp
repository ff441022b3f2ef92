#pragma once
// What the system says of a file without reading it, to tell cheaply when its contents must be compared.

#include <cstdint>
#include <filesystem>

namespace zunvela {

// Size, times and identity of a file. A rewrite that keeps all of them is rare but possible (a share's coarse
// times, a file rewritten in place within the same second at the same size): equal signatures only say the
// contents probably did not change.
struct FirmaArchivo {
    enum class Estado : std::uint8_t { ausente, presente, desconocida };
    Estado estado = Estado::desconocida;
    std::uintmax_t tam = 0;
    std::uintmax_t dispositivo = 0;
    std::uintmax_t inodo = 0;
    std::int64_t modificado_ns = 0;
    std::int64_t cambiado_ns = 0; // the inode's change time: a rename over the file or a rewrite moves it

    // An unknown signature (the system did not answer) equals none, not even itself.
    bool operator==(const FirmaArchivo& o) const {
        return estado != Estado::desconocida && estado == o.estado && tam == o.tam &&
               dispositivo == o.dispositivo && inodo == o.inodo && modificado_ns == o.modificado_ns &&
               cambiado_ns == o.cambiado_ns;
    }
};

// Never throws; the signature is unknown when the file cannot be looked at (a share that went away).
FirmaArchivo firma_archivo(const std::filesystem::path& ruta) noexcept;

} // namespace zunvela
