/*
 * Turns clock instants into local wall-clock text and back, in the time zone of the process.
 * `leer_local` is strict: it parses, then formats the result again and compares. `lecturas_local`
 * builds on it and on `texto_local` to find hours that occur twice, while `fecha_dias_antes`
 * counts in calendar days.
 */
#include "store/reloj.hpp"

#include <cstdio>
#include <ctime>
#include <iomanip>
#include <sstream>

namespace zunvela {

namespace {

std::tm tm_local(Instante t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    localtime_s(&tm, &s);
#else
    localtime_r(&s, &tm);
#endif
    return tm;
}

} // namespace

Reloj reloj_sistema() {
    return [] {
        return std::chrono::system_clock::now();
    };
}

// strftime returns 0 when the result does not fit in the buffer, so a format giving 64 characters
// or more yields an empty text.
std::string texto_local(Instante t, const char* formato) {
    const std::tm tm = tm_local(t);
    char buf[64];
    const std::size_t n = std::strftime(buf, sizeof buf, formato, &tm);
    return std::string(buf, n);
}

std::optional<Instante> leer_local(std::string_view texto, const char* formato) {
    std::tm tm{};
    std::istringstream in{std::string(texto)};
    in >> std::get_time(&tm, formato);
    if (in.fail() || in.peek() != std::char_traits<char>::eof())
        return std::nullopt;
    // Only the exact zero-padded form this program writes counts.
    char eco[64];
    // get_time also takes 2024-3-5, but strftime gives back 2024-03-05, which differs from the
    // text and is refused.
    const std::size_t n = std::strftime(eco, sizeof eco, formato, &tm);
    if (std::string_view(eco, n) != texto)
        return std::nullopt;
    // -1 lets mktime work out whether summer time applied; 0 would read summer times as winter
    // time, usually an hour off.
    tm.tm_isdst = -1;
    const std::time_t s = std::mktime(&tm);
    if (s == static_cast<std::time_t>(-1))
        return std::nullopt;
    // The clock counts nanoseconds in 64 bits: years before 1678 or after 2261 would overflow it.
    constexpr auto limite =
        std::chrono::duration_cast<std::chrono::seconds>(Instante::duration::max()).count() - 1;
    if (s > limite || s < -limite)
        return std::nullopt;
    return std::chrono::system_clock::from_time_t(s);
}

// When the clocks go back, 02:30 can name two instants an hour apart, and both print as 02:30. A
// skipped time is moved by mktime and no longer reads back, so nothing is returned. The format
// needs the hour: with a date alone, an hour later would usually print the same text and count
// too.
std::vector<Instante> lecturas_local(std::string_view texto, const char* formato) {
    std::vector<Instante> r;
    const auto una = leer_local(texto, formato);
    if (!una)
        return r;
    // The same wall time under summer and under winter time; only those that read back as the text count.
    for (const Instante t : {*una - std::chrono::hours(1), *una, *una + std::chrono::hours(1)})
        if (texto_local(t, formato) == texto)
            r.push_back(t);
    return r;
}

std::string fecha_dias_antes(Instante t, int dias) {
    using namespace std::chrono;
    const std::tm tm = tm_local(t);
    const year_month_day fecha{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                               day{static_cast<unsigned>(tm.tm_mday)}};
    // Subtracting whole calendar days instead of 24-hour spans keeps clock changes from shifting
    // the date: one day before 2024-03-01 is 2024-02-29.
    const year_month_day antes{sys_days{fecha} - days{dias}};
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(antes.year()),
                  static_cast<unsigned>(antes.month()), static_cast<unsigned>(antes.day()));
    return buf;
}

} // namespace zunvela
