#include <cstdio>
#include <string>

#include "app/carpeta_datos.hpp"

int main() {
    using namespace zunvela;
    const auto base = carpeta_ejecutable();
    const auto home = carpeta_personal();
    const auto r = resolver_datos(base, home);
    if (!r) {
        const std::string junto =
            base.empty() ? std::string("(carpeta del programa desconocida)") : (base / "datos").string();
        const std::string personal = home.empty() ? std::string("(carpeta personal desconocida)")
                                                  : (home / "ZunVELA" / "datos").string();
        std::fprintf(
            stderr,
            "ZunVELA no puede arrancar: no se pudo crear ni escribir la carpeta de datos, ni junto al "
            "programa (%s) ni en la carpeta personal (%s).\n",
            junto.c_str(), personal.c_str());
        return 1;
    }
    fijar_rutas(*r);
    std::printf("ZunVELA %.*s: la ventana aún no está construida. Carpeta de datos: %s\n",
                static_cast<int>(VERSION.size()), VERSION.data(), rutas().DATOS.string().c_str());
    return 0;
}
