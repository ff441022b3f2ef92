#pragma once
// A home folder of the test's own, with its documents folder, so that where a save dialog starts is known.

#include <QByteArray>

#include <filesystem>
#include <optional>

#include "carpeta_temporal.hpp"

namespace zunvela::pruebas {

class CasaPrueba {
public:
    CasaPrueba() {
        std::filesystem::create_directories(documentos());
        for (auto& [nombre, antes] : guardadas_) {
            if (qEnvironmentVariableIsSet(nombre))
                antes = qgetenv(nombre);
        }
        qputenv("HOME", QByteArray::fromStdString(casa_.ruta().string()));
        // The documents folder then comes from HOME alone.
        qunsetenv("XDG_CONFIG_HOME");
    }
    ~CasaPrueba() {
        for (const auto& [nombre, antes] : guardadas_) {
            if (antes)
                qputenv(nombre, *antes);
            else
                qunsetenv(nombre);
        }
    }
    CasaPrueba(const CasaPrueba&) = delete;
    CasaPrueba& operator=(const CasaPrueba&) = delete;

    std::filesystem::path documentos() const { return casa_.ruta() / "Documents"; }
    const std::filesystem::path& ruta() const { return casa_.ruta(); }

private:
    CarpetaTemporal casa_;
    std::pair<const char*, std::optional<QByteArray>> guardadas_[2] = {{"HOME", {}}, {"XDG_CONFIG_HOME", {}}};
};

} // namespace zunvela::pruebas
