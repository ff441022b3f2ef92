#pragma once
// Local wall-clock time as the data files write it. The clock is injectable so tests can move time.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zunvela {

using Instante = std::chrono::system_clock::time_point;
using Reloj = std::function<Instante()>;

Reloj reloj_sistema();

inline constexpr const char* FMT_AHORA = "%Y-%m-%d %H:%M";
inline constexpr const char* FMT_HOY = "%Y-%m-%d";
inline constexpr const char* FMT_BLOQUEO = "%Y-%m-%d %H:%M:%S";

// `t` as local time in a strftime format.
std::string texto_local(Instante t, const char* formato);
// Reads a local time written in `formato`; absent when the text does not match it exactly.
std::optional<Instante> leer_local(std::string_view texto, const char* formato);
// Every instant a local time text in that form can name: one, two in the hour the clocks go back, none when
// unreadable or skipped by the clocks going forward.
std::vector<Instante> lecturas_local(std::string_view texto, const char* formato);
// The local date `dias` days before the local date of `t`, in FMT_HOY form.
std::string fecha_dias_antes(Instante t, int dias);

} // namespace zunvela
