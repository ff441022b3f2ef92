#pragma once
// Exclusive use of the data folder between programs, and the fingerprints that tell a data file changed.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <openssl/types.h>

#include "store/archivo_atomico.hpp"

namespace zunvela {

// In the data folder; never part of a backup, never written by a restore.
inline constexpr std::string_view NOMBRE_CERROJO = ".zunvela.lock";
inline constexpr std::chrono::milliseconds ESPERA_CERROJO{10000};
// A lock whose holder cannot be asked (another machine on a shared folder) and whose heartbeat has not moved
// for this long is taken to be left by a program that died.
inline constexpr std::chrono::milliseconds CERROJO_CADUCADO{15000};

// Run on the waiting thread while another program holds the folder: with true between tries, then once with
// false when that wait is over (the lock taken or given up). What it does between tries (a window that keeps
// painting) takes from the wait's time, not from its length.
using AlEsperar = std::function<void(bool sigue)>;

// Held for one read-change-write of a data file. The lock is a folder holding its holder's record: making a
// folder is exclusive on network shares too, where flock and fcntl locks cannot be trusted (QLockFile on
// Windows). A lock left by a dead program is taken over: at once when it was on this machine, after
// CERROJO_CADUCADO otherwise.
class CerrojoDatos {
public:
    // Waits up to `espera`: ErrorAlmacen when another program keeps the folder longer, ErrorArchivo when the
    // lock cannot be created at all. In a synced folder (carpeta_sincronizada) the lock is this computer's
    // own, NOMBRE_CERROJO + "-" + its name; `equipo` names another computer, for tests.
    explicit CerrojoDatos(const std::filesystem::path& carpeta,
                          std::chrono::milliseconds espera = ESPERA_CERROJO, const AlEsperar& al_esperar = {},
                          std::string_view equipo = {});
    ~CerrojoDatos();
    CerrojoDatos(const CerrojoDatos&) = delete;
    CerrojoDatos& operator=(const CerrojoDatos&) = delete;

    // How many times this program has held a data folder, for tests.
    static std::uint64_t veces_tomado() noexcept;

private:
    struct Estado;
    std::unique_ptr<Estado> estado_;
};

// The lock (a computer's own too), and what is made beside it while a stale lock is removed.
bool es_archivo_de_cerrojo(std::string_view nombre);

// SHA-256 of a file's exact bytes; absent for a file that does not exist. Modification times are not used:
// network shares keep them coarse, and a rewrite within the same second would go unnoticed.
using Huella = std::optional<std::array<unsigned char, 32>>;
Huella huella(const std::optional<std::string>& contenido);
// The same for bytes that are there (no copy into an optional).
Huella huella(std::string_view contenido);
inline Huella huella(const std::string& contenido) {
    return huella(std::string_view(contenido));
}

// The huella of bytes given in pieces.
class HuellaPorPartes {
public:
    HuellaPorPartes();
    void anadir(std::string_view pieza);
    Huella terminar();

private:
    struct Liberar {
        void operator()(EVP_MD_CTX* ctx) const noexcept;
    };
    std::unique_ptr<EVP_MD_CTX, Liberar> ctx_;
};

// The file's huella, hashed as it is read; absent also when it cannot be read in one go (read it whole then).
Huella huella_leida(const std::filesystem::path& ruta) noexcept;

// The whole file, absent when it does not exist; ErrorArchivo when it exists but cannot be read or is larger
// than `maximo`. A file that `estaba` (was there when last read) and is missing now is looked for again for a
// moment first, as is one that vanishes between being found and being opened.
std::optional<std::string> leer_si_existe(const std::filesystem::path& ruta, std::size_t maximo = MAX_LECTURA,
                                          bool estaba = false);

} // namespace zunvela
