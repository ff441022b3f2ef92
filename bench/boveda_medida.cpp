/*
 * Builds a vault of n generated entries on disk for benchmarks to work on, and reads this
 * process's memory figures from Linux's /proc. The ArchivosBoveda constructor first has an Almacen
 * create the users, then unwraps the vault key with ana's password, and last writes the generated
 * entries sealed under that key. The files live in the Carpeta it holds and go when it is
 * destroyed, so it has to outlast whatever uses them.
 */
#include "boveda_medida.hpp"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/archivo_atomico.hpp"
#include "store/registros.hpp"

namespace zunvela::medidas {

namespace fs = std::filesystem;

Carpeta::Carpeta() {
    std::random_device rd;
    // Two random numbers make a clash between runs unlikely; create_directories would accept an
    // existing folder without complaint.
    ruta_ = fs::temp_directory_path() / ("zunvela-medida-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(ruta_);
}

Carpeta::~Carpeta() {
    // With an error_code a failed removal is ignored instead of thrown, since an exception leaving
    // a destructor would end the program.
    std::error_code ec;
    fs::remove_all(ruta_, ec);
}

OpcionesAlmacen opciones(int iteraciones, bool de_referencia) {
    OpcionesAlmacen op;
    op.iteraciones = iteraciones;
    op.derivacion_de_referencia = de_referencia;
    return op;
}

void entrar(Almacen& alm, const std::string& nombre, const std::string& password) {
    // A refused login is only a field of the result; throwing stops a measurement from going on
    // without a session.
    if (!alm.login(nombre, password).ok)
        throw std::runtime_error("no se pudo entrar como " + nombre);
}

EntradaBoveda entrada_al_azar(int i, unsigned semilla) {
    static constexpr char ALFABETO[] = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789!#%&*+-=?";
    std::mt19937 azar(semilla);
    std::string password;
    // The order decides when both tests hold: 35 gives the weak "clave35", not the shared one.
    // Weak ones repeat too, as 5 and 105 both give "clave5".
    if (i % 5 == 0) {
        password = "clave" + std::to_string(i % 100); // weak
    } else if (i % 7 == 0) {
        password = "Compartida-2023!"; // repeated
    } else {
        // Both bounds are included and sizeof counts the closing NUL, so the last letter's index
        // is sizeof minus 2.
        std::uniform_int_distribution<std::size_t> letra(0, sizeof ALFABETO - 2);
        for (int k = 0; k < 16; ++k)
            password.push_back(ALFABETO[letra(azar)]);
    }
    const Json& categorias = CATEGORIAS_INI();
    const Json acceso = i % 3 == 0   ? Json::array({"*"})
                        : i % 3 == 1 ? Json::array({"beto"})
                                     : Json::array({"caro"});
    // One in ten names is not ASCII, as in a Spanish-speaking office.
    const std::string nombre = (i % 10 == 0 ? "Ñandú-" : "cuenta-") + std::to_string(i);
    char id[17];
    // Unsigned arithmetic wraps at 32 bits, and an odd multiplier keeps ids distinct for distinct
    // i. For i = 1 the id is "000000009e3779b1".
    std::snprintf(id, sizeof id, "%016x", static_cast<unsigned>(i) * 2654435761u);
    const std::string fecha = i % 4 == 0 ? "2022-01-10" : "2024-03-01"; // a quarter are over a year old
    return EntradaBoveda{{"nombre", nombre},
                         {"usuario", nombre + "@ejemplo.es"},
                         {"password", password},
                         {"url", "https://" + nombre + ".ejemplo.es"},
                         {"categoria", categorias[static_cast<std::size_t>(i) % categorias.size()]["nombre"]},
                         {"notas", i % 10 == 0 ? "Notas de la cuenta número " + std::to_string(i) : ""},
                         {"acceso", acceso},
                         {"id", id},
                         {"propietario", i % 11 == 0 ? "beto" : "ana"},
                         {"creado", fecha},
                         {"modificado", fecha}};
}

ArchivosBoveda::ArchivosBoveda(int entradas)
    : n(entradas) {
    {
        Almacen alm(rutas, opciones(ITER_BAJAS));
        alm.crear_primer_admin("ana", PWD_ANA);
        alm.crear_usuario("beto", PWD_BETO, ROL_USUARIO);
        alm.crear_usuario("caro", PWD_CARO, ROL_USUARIO);
        const Json& reg = alm.usuarios()["ana"];
        // The iteration count must be the one the store was created with: another would derive a
        // different key and descifrar would throw.
        clave = descifrar(derivar_clave(PWD_ANA, _b64d(reg["salt_kek"].get<std::string>()), ITER_BAJAS),
                          reg["clave_envuelta"].get<std::string>());
    }
    // Written straight to the file: n calls to nueva_entrada would rewrite it n times.
    Boveda b = boveda_nueva();
    for (int i = 0; i < n; ++i)
        b["entradas"].push_back(entrada_al_azar(i, static_cast<unsigned>(i) + 7));
    TextoSecreto claro;
    texto_boveda(b, claro);
    largo_claro = claro.size();
    escribir_atomico(rutas.F_BOVEDA,
                     cifrar(clave, {reinterpret_cast<const unsigned char*>(claro.data()), claro.size()}));
    olvidar(b);
}

namespace {

// A line reads like "VmRSS:  204800 kB": stod skips the blanks and stops at the unit, giving 200
// MiB. A missing file or field gives 0.
double campo_status_mib(const char* campo) {
    std::ifstream status("/proc/self/status");
    std::string linea;
    while (std::getline(status, linea))
        if (linea.rfind(campo, 0) == 0)
            return std::stod(linea.substr(std::string(campo).size())) / 1024.0; // kB
    return 0;
}

} // namespace

double rss_mib() {
    return campo_status_mib("VmRSS:");
}

double pico_rss_mib() {
    return campo_status_mib("VmHWM:");
}

void reiniciar_pico_rss() {
    // Writing 5 makes the kernel lower VmHWM to the current resident size. If the file can't be
    // opened, nothing is reported and the old peak stays.
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace zunvela::medidas
