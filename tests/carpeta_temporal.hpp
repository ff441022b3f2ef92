#pragma once
// A fresh folder per test, removed afterwards.

#include <filesystem>
#include <random>
#include <string>

namespace zunvela::pruebas {

class CarpetaTemporal {
public:
    CarpetaTemporal() {
        std::random_device rd;
        ruta_ = std::filesystem::temp_directory_path() /
                ("zunvela-prueba-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(ruta_);
    }
    ~CarpetaTemporal() {
        std::error_code ec;
        // Tests may leave read-only folders behind; make them writable so they can be removed.
        for (auto it = std::filesystem::recursive_directory_iterator(ruta_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        std::filesystem::permissions(ruta_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(ruta_, ec);
    }
    CarpetaTemporal(const CarpetaTemporal&) = delete;
    CarpetaTemporal& operator=(const CarpetaTemporal&) = delete;

    const std::filesystem::path& ruta() const { return ruta_; }
    // An absolute nombre replaces ruta_ instead of extending it.
    std::filesystem::path operator/(const std::string& nombre) const { return ruta_ / nombre; }

private:
    std::filesystem::path ruta_;
};

} // namespace zunvela::pruebas
