#include "app/carpeta_datos.hpp"

#include <fstream>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <cstdlib>
#else
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

#include "store/archivo_atomico.hpp"

namespace zunvela {

namespace fs = std::filesystem;

namespace {

// Creates the folder and proves a file can be created and removed in it.
bool probar_carpeta(const fs::path& carpeta, Alcance alcance) {
    std::error_code ec;
    try {
        crear_carpeta(carpeta, alcance);
    } catch (const ErrorArchivo&) {
        return false;
    }
    if (!fs::is_directory(carpeta, ec))
        return false;
    const fs::path sonda = carpeta / ".test_escritura";
    {
        std::ofstream f(sonda, std::ios::binary | std::ios::trunc);
        if (!f.is_open())
            return false;
        // Closed by hand so that a failed flush shows in fail(), and because Windows refuses to
        // delete a file that is still open.
        f.close();
        if (f.fail()) {
            fs::remove(sonda, ec);
            return false;
        }
    }
    // A folder that lets files be created but not deleted is rejected too.
    return fs::remove(sonda, ec) && !ec;
}

} // namespace

std::optional<Rutas> resolver_datos(const fs::path& base, const fs::path& home, const fs::path& instalada) {
    const bool instalado = !instalada.empty() && base.lexically_normal() == instalada.lexically_normal();
    // A relative or empty path would put the data wherever the program happened to be started from.
    if (!instalado && !base.empty() && base.is_absolute() && probar_carpeta(base / "datos", Alcance::carpeta))
        return rutas_en(base, base / "datos");
    if (!home.empty() && home.is_absolute()) {
        const fs::path respaldo = home / "ZunVELA" / "datos";
        // Nobody else shares a home folder's data.
        if (probar_carpeta(respaldo, Alcance::privado))
            return rutas_en(base, respaldo);
    }
    return std::nullopt;
}

fs::path carpeta_ejecutable() {
#ifdef _WIN32
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0)
            return {};
        // A full buffer means the path was cut, so only n < size is accepted; otherwise the size
        // doubles, 260 to 520 and so on.
        if (n < buf.size())
            return fs::path(std::wstring(buf.data(), n)).parent_path();
        buf.resize(buf.size() * 2);
    }
#else
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return exe.parent_path();
#endif
}

fs::path carpeta_personal() {
#ifdef _WIN32
    if (const wchar_t* perfil = _wgetenv(L"USERPROFILE"); perfil && *perfil)
        return fs::path(perfil);
    return {};
#else
    if (const char* home = std::getenv("HOME"); home && *home)
        return fs::path(home);
    const long sugerido = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no suggestion, hence the fallback size.
    std::vector<char> buf(sugerido > 0 ? static_cast<std::size_t>(sugerido) : 16384);
    for (;;) {
        passwd pw{};
        passwd* res = nullptr;
        const int e = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &res);
        // Doubling stops at 1 MiB: from 16384 that is six retries, after which ERANGE ends in an
        // empty path.
        if (e == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        // A user without an entry gives e == 0 with a null res. pw_dir points into buf, so the
        // path is copied out before returning.
        if (e == 0 && res && res->pw_dir && *res->pw_dir)
            return fs::path(res->pw_dir);
        return {};
    }
#endif
}

} // namespace zunvela
