// A users file of any content: the store reads it, answers about roles and runs both kinds of login over it.

#include "comun.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    static const std::filesystem::path base = carpeta_trabajo() / "usuarios";
    static const Rutas rutas = rutas_en(base, base / "datos");
    vaciar(rutas.DATOS);
    escribir(rutas.F_USUARIOS, como_texto(datos, n));

    {
        Almacen alm(rutas, opciones());
        if (alm.usuarios_danados())
            comprobar(!alm.hay_usuarios() && alm.usuarios().empty(), "usuarios dañados pero cargados");
        alm.es_admin(NOMBRE);
        comprobar(!alm.es_admin(), "administrador sin nadie dentro");

        const ResultadoLogin r = alm.login(NOMBRE, PASSWORD);
        comprobar(r.ok == alm.desbloqueado(), "el resultado del login no coincide con el estado");
        comprobar(r.ok || !r.mensaje.empty(), "login rechazado sin mensaje");
        if (r.ok) {
            comprobar(alm.usuario_activo() == NOMBRE, "otro usuario activo");
            alm.entradas_visibles();
            alm.salud();
        }
    }

    // A wrong password over the same file goes through the failure count and the lock-out.
    escribir(rutas.F_USUARIOS, como_texto(datos, n));
    Almacen alm(rutas, opciones());
    const ResultadoLogin r = alm.login(NOMBRE, PASSWORD + "x");
    comprobar(!r.ok && !alm.desbloqueado() && !r.mensaje.empty(), "entró con la contraseña mala");

    // Whatever the store holds is what the disk holds.
    if (!alm.usuarios_danados()) {
        const Almacen otra(rutas, opciones());
        comprobar(!otra.usuarios_danados(), "el archivo que se escribió no se lee");
        comprobar(otra.usuarios() == alm.usuarios(), "memoria y disco no coinciden");
    }
    return 0;
}
