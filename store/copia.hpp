#pragma once
// Backup archives: the data files, byte for byte, in a ZIP.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "crypto/cifrado.hpp"
#include "store/cerrojo.hpp"
#include "store/errores.hpp"
#include "store/reloj.hpp"
#include "store/rutas.hpp"

namespace zunvela {

// The archive is not a readable backup; the message is the one to show.
struct ErrorCopia : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

// The disk failed after some files had been replaced: what is on disk is no longer what the store read.
struct ErrorRestauracionParcial : ErrorVisible {
    using ErrorVisible::ErrorVisible;
};

// Bounds of an archive, so that a hostile one fills neither the disk nor the memory; this first one for a
// member that is no data file.
inline constexpr std::size_t MAX_MIEMBRO_COPIA = 256u << 20;
// The data files as large as the store reads and writes them.
inline constexpr std::size_t MAX_USUARIOS_COPIA = MAX_LECTURA;
inline constexpr std::size_t MAX_CONFIG_COPIA = MAX_CONFIG;
inline constexpr std::size_t MAX_TOTAL_COPIA = MAX_BOVEDA + MAX_USUARIOS_COPIA + MAX_CONFIG_COPIA;
inline constexpr std::size_t MAX_MIEMBROS_COPIA = 64;

// "ZunVELA_backup_YYYYMMDD.zip" for the given local date text "YYYYMMDD".
std::string nombre_copia_sugerido(const std::string& fecha_compacta);

// Writes "usuarios.json", "boveda.enc" and "config.json" (each only if present) under their bare names,
// deflated. Returns the member names written. ErrorVisible when the archive cannot be written.
std::vector<std::string> crear_copia(const Rutas& rutas, const std::filesystem::path& destino);

// A member name made relative: drive letters and leading separators dropped, ".." parts removed.
std::string nombre_relativo(const std::string& miembro);

// An administrator of the archive, who proves with their master password that the archive opens.
struct AdminCopia {
    std::string nombre;
    std::string password;
    // The store's count: the archive's users log in here afterwards with it.
    int iteraciones = PBKDF2_ITER;
};

// Validates the whole archive first (readable ZIP, members "boveda.enc" and "usuarios.json", every declared
// size within its cap, every member readable, a sealed vault, a users file the store can log in from, and
// `admin` opening the archive's vault as a login would), then writes the data files among its members into
// the data folder through temporary files (any other member is ignored), keeps the current data files in a
// new folder "antes-de-restaurar-YYYYMMDD-HHMMSS" of the data folder, and renames the temporaries over their
// files under a journal, so that a crash leaves either the old files or the new ones (the next
// completar_restauracion finishes the job). Returns the folder holding the previous files, absent when there
// were none. ErrorCopia when invalid or not opened by `admin` ("Ese archivo no es una copia válida de
// ZunVELA." when it is no backup at all), ErrorVisible when the data folder cannot take the files: either
// way nothing changes. ErrorRestauracionParcial only when renaming a complete temporary file over its target
// fails after another target has been replaced. `al_esperar` runs while another program keeps the folder
// (here and below).
std::optional<std::filesystem::path> restaurar_copia(const Rutas& rutas, const std::filesystem::path& origen,
                                                     const AdminCopia& admin,
                                                     const Reloj& reloj = reloj_sistema(),
                                                     const AlEsperar& al_esperar = {});

// Finishes a restore a crash interrupted after its journal was written, or removes the temporaries of one
// interrupted before. Takes the folder lock only when there is something to do.
void completar_restauracion(const Rutas& rutas, std::chrono::milliseconds espera = ESPERA_CERROJO,
                            const AlEsperar& al_esperar = {});

// Tests only: called after each step of a restore, to stop the process there.
inline void (*tras_paso_restauracion)(int paso) = nullptr;

} // namespace zunvela
