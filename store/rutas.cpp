#include "store/rutas.hpp"

namespace zunvela {

Rutas rutas_en(const std::filesystem::path& base, const std::filesystem::path& datos) {
    return Rutas{base, datos, datos / "usuarios.json", datos / "boveda.enc", datos / "config.json"};
}

} // namespace zunvela
