#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

#include "store/errores.hpp"

namespace zunvela {

// A data file could not be read or written; the message is Spanish and fit to show.
struct ErrorArchivo : ErrorVisible {
    using ErrorVisible::ErrorVisible;
    ErrorArchivo(const std::string& mensaje, int error)
        : ErrorVisible(mensaje)
        , codigo(error) {}
    // The system's errno behind it; 0 when the file itself was refused (too large, not a regular file...).
    int codigo = 0;
};

// Whether `e` says a file could not be read or written for lack of permission.
bool sin_permiso(const std::exception& e) noexcept;
// What to tell a user whose system account may not read `archivo`: a matter of permissions, and who can fix
// it.
std::string mensaje_sin_permiso(const std::filesystem::path& archivo);

// Who may read a new file. Data files are shared as widely as their folder is: owner only, plus the group
// when the folder is group-writable, plus everyone when it is world-writable. Backups are the owner's alone.
enum class Alcance { carpeta, privado };

// Permission bits for a new file in `carpeta` (a folder that cannot be examined counts as private).
unsigned modo_archivo_nuevo(const std::filesystem::path& carpeta, Alcance alcance = Alcance::carpeta);

// What a data file may weigh when it is read, and so when it is written: a file its reader would refuse is
// never written. Far beyond real use, yet bounding what a hostile file makes the program hold.
// The users file, the activity record's files and anything else: a user's record is about 400 bytes.
inline constexpr std::size_t MAX_LECTURA = 64u << 20;
// The vault: a million ordinary entries weigh about 400 MiB sealed; opening one of 1 GiB holds about 2.5 GiB.
inline constexpr std::size_t MAX_BOVEDA = 1u << 30;
// The settings: a few hundred bytes.
inline constexpr std::size_t MAX_CONFIG = 1u << 20;
inline constexpr std::size_t SIN_TOPE = std::numeric_limits<std::size_t>::max();

// Writes `contenido` to `ruta` + ".tmp", flushes it to disk, renames it over `ruta` and flushes the folder.
// A replaced file keeps its permissions (a private one is always 0600); a new one gets modo_archivo_nuevo. A
// leftover temporary of any owner or kind is removed first. On failure the previous file is untouched, the
// temporary file removed, and ErrorArchivo thrown. Once the rename has happened the new contents count as
// saved, even when the folder cannot be synced afterwards. Contents longer than `tope` bytes are refused
// before the rename, in the same way.
void escribir_atomico(const std::filesystem::path& ruta, std::string_view contenido,
                      Alcance alcance = Alcance::carpeta, std::size_t tope = SIN_TOPE);
// The same for contents written piece by piece as they are made, so that a large file is never held whole:
// `producir` hands each piece to the function it is given. What it throws is thrown on, the previous file
// untouched and the temporary file removed. `antes_de_reemplazar`, when given, runs once the temporary file
// is on disk, right before the rename; what it throws is thrown on in the same way.
using Productor = std::function<void(const std::function<void(std::string_view)>&)>;
void escribir_atomico(const std::filesystem::path& ruta, const Productor& producir,
                      Alcance alcance = Alcance::carpeta, std::size_t tope = SIN_TOPE,
                      const std::function<void()>& antes_de_reemplazar = {});

// rename(2), and unlink(2) of a file that may not exist, retried for a moment while a network share refuses
// because another computer still has the file open (its close reaches the server a little later). 0 or errno.
int renombrar(const std::filesystem::path& de, const std::filesystem::path& a);
int retirar_archivo(const std::filesystem::path& ruta);

// The system's reason for an errno value, in Spanish for the failures a user can do something about.
std::string motivo_sistema(int e);

// Whole file as bytes; ErrorArchivo when it exists but cannot be read, is not a regular file (a FIFO would
// block for ever), or is larger than `maximo`.
std::string leer_archivo(const std::filesystem::path& ruta, std::size_t maximo = MAX_LECTURA);

// The same file's bytes handed on piece by piece, never held whole. False when it cannot be read or its size
// is not the one read (a network share's stale size); the caller then reads it with leer_archivo.
bool leer_por_trozos(const std::filesystem::path& ruta, const std::function<void(std::string_view)>& recibir,
                     std::size_t maximo = MAX_BOVEDA);

// Creates a folder with its parents; an existing folder is fine. ErrorArchivo otherwise. A created folder is
// shared like a new file in its parent (with search rights), or is the owner's alone when `alcance` is
// privado.
void crear_carpeta(const std::filesystem::path& ruta, Alcance alcance = Alcance::carpeta);

// Permission bits for a new folder in `padre`: those of a new file there, with search rights where it can be
// read.
unsigned modo_carpeta_nueva(const std::filesystem::path& padre, Alcance alcance = Alcance::carpeta);
// Gives a folder just made the bits `modo` (mkdir's pass through the umask), keeping the set-group-ID bit it
// took from its parent: in a folder of a common group, what is made inside stays the group's.
void fijar_modo_carpeta(const std::filesystem::path& ruta, unsigned modo) noexcept;

} // namespace zunvela
