#pragma once
// The activity record: who did what, kept beside the vault in its own folder of small files, each line one
// event sealed on its own under the vault key. Recording an event rewrites only the newest small file, never
// the vault, and never a file it could not read. Nothing secret is ever put in an event.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/secreto.hpp"
#include "store/reloj.hpp"

namespace zunvela {

// In the data folder. Each computer writes its own files only, "EQUIPO-0000000001.log",
// "EQUIPO-0000000002.log"… numbered in the order it started them, so that a sync engine never meets two
// versions of one. Files of the older form "0000000001.log", written by every program, are still read.
inline constexpr std::string_view CARPETA_ACTIVIDAD = "actividad";

// Whether `nombre` is one of the record's files, of either form.
bool es_archivo_de_actividad(std::string_view nombre);

// How much is kept: at least the last `eventos` within `antiguedad`, in files of `por_archivo` events. A file
// leaves once the files after it hold enough events, or once its newest event is older than `antiguedad`.
struct LimitesActividad {
    std::size_t eventos = 10000;
    std::size_t por_archivo = 250;
    std::chrono::hours antiguedad = std::chrono::days(366);
};

// The kinds of event, as they are written.
namespace tipo_evento {
inline constexpr std::string_view LOGIN = "login";
inline constexpr std::string_view LOGIN_FALLIDO = "login_fallido";
inline constexpr std::string_view BLOQUEO_CUENTA = "bloqueo_cuenta";
inline constexpr std::string_view CIERRE = "cierre";
inline constexpr std::string_view ENTRADA_CREADA = "entrada_creada";
inline constexpr std::string_view ENTRADA_EDITADA = "entrada_editada";
inline constexpr std::string_view ENTRADA_A_PAPELERA = "entrada_a_papelera";
inline constexpr std::string_view ENTRADA_RESTAURADA = "entrada_restaurada";
inline constexpr std::string_view ENTRADA_ELIMINADA = "entrada_eliminada";
inline constexpr std::string_view PASSWORD_COPIADA = "password_copiada";
inline constexpr std::string_view CODIGO_COPIADO = "codigo_copiado";
inline constexpr std::string_view USUARIO_CREADO = "usuario_creado";
inline constexpr std::string_view USUARIO_ELIMINADO = "usuario_eliminado";
inline constexpr std::string_view PASSWORD_USUARIO = "password_usuario";
inline constexpr std::string_view ROL_CAMBIADO = "rol_cambiado";
inline constexpr std::string_view COPIA_CREADA = "copia_creada";
inline constexpr std::string_view COPIA_RESTAURADA = "copia_restaurada";
inline constexpr std::string_view IMPORTACION = "importacion";
inline constexpr std::string_view EXPORTACION = "exportacion";
inline constexpr std::string_view AJUSTES = "ajustes";
// A sync engine's conflict copy merged (`detalle` says what came in), or set aside (`nombre`: the copy).
inline constexpr std::string_view CAMBIOS_UNIDOS = "cambios_unidos";
inline constexpr std::string_view COPIA_APARTADA = "copia_apartada";
} // namespace tipo_evento

// One event. `entrada` and `nombre` name the entry (its id and name) or, for user events, the user acted on;
// `detalle` says what changed ("password, notas") or how many ("12 entradas"). Never a password or a note.
struct Evento {
    std::string cuando{}; // local time, FMT_BLOQUEO
    std::string usuario{};
    std::string tipo{};
    std::string entrada{};
    std::string nombre{};
    std::string detalle{};
    bool operator==(const Evento&) const = default;
};

// Each sealed line carries its computer's name, its number in that computer's series, a digest of the line
// before it and the first number the series still keeps. What someone who can write the folder but holds no
// key can do (take lines or files out, put copies of older lines back) shows as one of these.
struct Anomalia {
    std::string equipo{};
    // Events missing between the events of times `desde` and `hasta`; `desde` is empty when they are the
    // first the series should still keep.
    std::size_t faltan = 0;
    // Copies of events already in the record, of times from `desde` to `hasta`.
    std::size_t repetidos = 0;
    std::string desde{};
    std::string hasta{};
    bool operator==(const Anomalia&) const = default;
};

struct Actividad {
    std::vector<Evento> eventos; // oldest first
    std::size_t ilegibles = 0;   // lines that did not open (another vault's key, damage)
    std::vector<Anomalia> anomalias{};
};

// Appends one event to this computer's files of the record under `datos` (`equipo` names another computer,
// for tests). The caller holds the data folder's lock. ErrorArchivo when the folder or the newest file cannot
// be written; a newest file that cannot be read is left alone and a new one started. This computer's old
// files beyond the limits, and those of the older form, are removed afterwards. A sync engine's conflict
// copies of the record's files are taken in first (their lines the record lacks, as they are) and moved
// aside to the data folder's "conflictos".
// The record's keys: the first seals new lines; every one opens the lines of before (the vault's key
// changes when a user is deleted, and the record goes on under the new one). Never empty.
using LlavesRegistro = std::span<const Secreto>;

void anotar_evento(const std::filesystem::path& datos, LlavesRegistro claves, const Evento& e, Instante ahora,
                   const LimitesActividad& limites = {}, std::string_view equipo = {});
void anotar_evento(const std::filesystem::path& datos, std::span<const unsigned char> clave, const Evento& e,
                   Instante ahora, const LimitesActividad& limites = {}, std::string_view equipo = {});
// The same for several events, oldest first: as few files written as they fit in.
void anotar_eventos(const std::filesystem::path& datos, LlavesRegistro claves,
                    std::span<const Evento> eventos, Instante ahora, const LimitesActividad& limites = {},
                    std::string_view equipo = {});
void anotar_eventos(const std::filesystem::path& datos, std::span<const unsigned char> clave,
                    std::span<const Evento> eventos, Instante ahora, const LimitesActividad& limites = {},
                    std::string_view equipo = {});

// The record as it is kept, every computer's files and the conflict copies not yet taken in: the last
// `limites.eventos` events not older than `limites.antiguedad`, oldest first, each once. A missing record is
// empty; unreadable files and lines are skipped and counted; gaps and copies in a series are reported.
Actividad leer_actividad(const std::filesystem::path& datos, LlavesRegistro claves, Instante ahora,
                         const LimitesActividad& limites = {});
Actividad leer_actividad(const std::filesystem::path& datos, std::span<const unsigned char> clave,
                         Instante ahora, const LimitesActividad& limites = {});

} // namespace zunvela
