#include "ui/carpeta_guardar.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <algorithm>
#include <system_error>

#include "ui/mensajes.hpp"

namespace zunvela {

namespace {

namespace fs = std::filesystem;

fs::path real(const fs::path& p) {
    std::error_code ec;
    fs::path r = fs::weakly_canonical(fs::absolute(p, ec), ec);
    return ec ? p.lexically_normal() : r;
}

bool dentro_de(const fs::path& ruta, const fs::path& carpeta) {
    const fs::path r = real(ruta), c = real(carpeta);
    auto [fin_c, fin_r] = std::mismatch(c.begin(), c.end(), r.begin(), r.end());
    // A trailing separator leaves an empty last part in the folder's path.
    return fin_c == c.end() || (std::next(fin_c) == c.end() && fin_c->empty());
}

} // namespace

fs::path carpeta_para_guardar(const std::vector<fs::path>& candidatas, const std::vector<fs::path>& evitar) {
    for (const fs::path& c : candidatas) {
        std::error_code ec;
        if (c.empty() || !fs::is_directory(c, ec))
            continue;
        if (std::none_of(evitar.begin(), evitar.end(),
                         [&](const fs::path& e) { return !e.empty() && dentro_de(c, e); }))
            return real(c);
    }
    return fs::path("/");
}

QString ruta_para_guardar(const QString& nombre, const Rutas& rutas) {
    std::vector<fs::path> candidatas;
    for (const QString& c :
         {QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation), QDir::homePath()})
        if (!c.isEmpty())
            candidatas.push_back(mensajes::ruta_de(c));
    const fs::path carpeta = carpeta_para_guardar(
        candidatas, {rutas.BASE, rutas.DATOS, mensajes::ruta_de(QCoreApplication::applicationDirPath())});
    return QDir(QFile::decodeName(QByteArray::fromStdString(carpeta.string()))).filePath(nombre);
}

} // namespace zunvela
