// A backup archive of any content restored into a data folder that holds a link out of it: either the data
// files among its members land inside the folder and the store can read the result, or the folder is left
// as it was. Nothing is ever written anywhere else.

#include "comun.hpp"

#include <map>
#include <set>
#include <system_error>

#include "store/copia.hpp"

using namespace zunvela;
using namespace zunvela::fuzz;

namespace fs = std::filesystem;

namespace {

// Every path below `carpeta`, relative, with the content of files and the target of links.
std::map<std::string, std::string> contenido(const fs::path& carpeta) {
    std::map<std::string, std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(carpeta)) {
        const std::string nombre = fs::relative(e.path(), carpeta).string();
        if (e.is_symlink())
            r[nombre] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            r[nombre] = leer(e.path());
        else
            r[nombre] = "<carpeta>";
    }
    return r;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* datos, std::size_t n) {
    static const fs::path base = carpeta_trabajo() / "copia";
    static const fs::path archivo = base / "entrada.zip";
    static const fs::path fuera = base / "fuera";
    static const Rutas rutas = rutas_en(base / "caja", base / "caja" / "datos");
    static const std::string usuarios_previos = [] {
        vaciar(base);
        Almacen alm(rutas, opciones());
        alm.crear_primer_admin(NOMBRE, PASSWORD);
        return leer(rutas.F_USUARIOS);
    }();

    vaciar(base);
    fs::create_directories(rutas.DATOS);
    fs::create_directory(fuera);
    escribir(archivo, como_texto(datos, n));
    escribir(rutas.F_USUARIOS, usuarios_previos);
    escribir(rutas.F_BOVEDA, "bóveda anterior");
    // Links inside the data folder that lead out of it: to a folder and to a file not there yet.
    fs::create_directory_symlink("../../fuera", rutas.DATOS / "enlace");
    fs::create_symlink("../../fuera/archivo", rutas.DATOS / "enlace_archivo");
    const auto antes = contenido(rutas.DATOS);
    std::set<std::string> nombres_antes;
    for (const auto& e : fs::directory_iterator(rutas.DATOS))
        nombres_antes.insert(e.path().filename().string());

    bool restaurada = false;
    try {
        restaurar_copia(rutas, archivo, {NOMBRE, PASSWORD, ITER_FUZZ});
        restaurada = true;
    } catch (const ErrorRestauracionParcial&) {
        fallo("restauración a medias en una carpeta sana");
    } catch (const ErrorVisible&) {
        // Not a backup, or a member the folder cannot take: checked below.
    }

    comprobar(fs::is_empty(fuera), "se escribió fuera de la carpeta de datos a través de un enlace");
    for (const auto& e : fs::directory_iterator(base)) {
        const fs::path p = e.path();
        comprobar(p == archivo || p == fuera || p == rutas.BASE, "se escribió fuera de la carpeta de datos");
    }
    for (const auto& e : fs::directory_iterator(rutas.BASE))
        comprobar(e.path() == rutas.DATOS, "se escribió junto a la carpeta de datos");
    comprobar(leer(archivo) == como_texto(datos, n), "la copia de origen cambió");

    if (!restaurada) {
        comprobar(contenido(rutas.DATOS) == antes, "una restauración rechazada cambió los datos");
        return 0;
    }
    for (const auto& e : fs::directory_iterator(rutas.DATOS)) {
        const std::string n = e.path().filename().string();
        comprobar(nombres_antes.contains(n) || n == "usuarios.json" || n == "boveda.enc" ||
                      n == "config.json" || n.starts_with("antes-de-restaurar-") ||
                      n.starts_with(".zunvela.lock"),
                  "se escribió algo que no es un archivo de datos");
    }
    std::error_code ec;
    comprobar(fs::is_regular_file(rutas.F_USUARIOS, ec) && fs::is_regular_file(rutas.F_BOVEDA, ec),
              "restaurada sin usuarios o sin bóveda");
    comprobar(!fs::exists(fs::path(rutas.F_BOVEDA) += ".restaurando", ec), "quedó un temporal de la bóveda");
    const Almacen alm(rutas, opciones());
    comprobar(!alm.usuarios_danados(), "la copia aceptada deja un archivo de usuarios ilegible");
    return 0;
}
