#include "store/equipo.hpp"

#include <cstdlib>
#include <map>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <QSysInfo>
#else
#include <unistd.h>
#endif

namespace zunvela {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t LARGO_NOMBRE = 40;

bool marca_de_motor(const fs::path& carpeta) {
    std::error_code ec;
    for (const char* marca : {".stfolder", ".dropbox", ".dropbox.cache", ".owncloudsync.log"})
        if (fs::exists(carpeta / marca, ec))
            return true;
    for (fs::directory_iterator it(carpeta, ec), fin; !ec && it != fin; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if ((n.starts_with(".sync_") || n.starts_with("._sync_")) && n.ends_with(".db"))
            return true;
    }
    return false;
}

bool buscar_sincronizada(const fs::path& carpeta) {
    std::error_code ec;
    if (fs::exists(carpeta / MARCA_SINCRONIZADA, ec))
        return true;
    fs::path p = fs::absolute(carpeta, ec);
    if (ec)
        p = carpeta;
    for (;;) {
        if (marca_de_motor(p))
            return true;
        if (!p.has_relative_path())
            return false;
        p = p.parent_path();
    }
}

} // namespace

std::string nombre_para_archivo(std::string_view nombre) {
    std::string r;
    for (const char c : nombre) {
        if (r.size() == LARGO_NOMBRE)
            break;
        if (c >= 'A' && c <= 'Z')
            r.push_back(static_cast<char>(c - 'A' + 'a'));
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_')
            r.push_back(c);
        else
            r.push_back('_');
    }
    return r.empty() ? std::string("equipo") : r;
}

std::string nombre_equipo(std::string_view elegido) {
    if (!elegido.empty())
        return nombre_para_archivo(elegido);
    static const std::string propio = [] {
#ifdef _WIN32
        return nombre_para_archivo(QSysInfo::machineHostName().toStdString());
#else
        char nombre[256] = {};
        if (::gethostname(nombre, sizeof nombre - 1) != 0)
            return nombre_para_archivo({});
        return nombre_para_archivo(nombre);
#endif
    }();
    return propio;
}

bool carpeta_sincronizada(const fs::path& carpeta) {
    if (const char* v = std::getenv(VARIABLE_SINCRONIZADA); v && (v[0] == '0' || v[0] == '1') && !v[1])
        return v[0] == '1';
    static std::mutex m;
    static std::map<fs::path, bool> vistas;
    const std::lock_guard<std::mutex> l(m);
    const auto it = vistas.find(carpeta);
    if (it != vistas.end())
        return it->second;
    return vistas[carpeta] = buscar_sincronizada(carpeta);
}

} // namespace zunvela
