/*
 * Gives the fuzz targets a scratch folder, whole-file reads and writes, and one way to fail. The
 * folder is made on the first call to carpeta_trabajo() and removed when its static object is
 * destroyed at normal exit; fallo() aborts, which skips that and leaves the folder behind.
 */
#include "comun.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include <unistd.h>

namespace zunvela::fuzz {

namespace fs = std::filesystem;

namespace {

struct Trabajo {
    fs::path ruta;
    Trabajo() {
        std::random_device rd;
        // Process id and random number together keep fuzzers running side by side out of each
        // other's files.
        ruta = fs::temp_directory_path() /
               ("zunvela-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        fs::create_directories(ruta);
    }
    ~Trabajo() {
        // The overload with an error code does not throw for file system errors, which would end
        // the process from a destructor.
        std::error_code ec;
        fs::remove_all(ruta, ec);
    }
};

} // namespace

OpcionesAlmacen opciones() {
    OpcionesAlmacen op;
    op.iteraciones = ITER_FUZZ;
    return op;
}

const fs::path& carpeta_trabajo() {
    static const Trabajo t;
    return t.ruta;
}

void vaciar(const fs::path& carpeta) {
    std::error_code ec;
    fs::remove_all(carpeta, ec);
    if (ec)
        fallo("no se pudo vaciar la carpeta de trabajo");
    fs::create_directories(carpeta);
}

void escribir(const fs::path& ruta, std::string_view datos) {
    std::ofstream f(ruta, std::ios::binary | std::ios::trunc);
    f.write(datos.data(), static_cast<std::streamsize>(datos.size()));
    // Closing flushes the buffered bytes, so a write that fails only then is still caught by the
    // check.
    f.close();
    if (!f)
        fallo("no se pudo escribir un archivo de trabajo");
}

std::string leer(const fs::path& ruta) {
    std::ifstream f(ruta, std::ios::binary);
    if (!f)
        fallo("no se pudo leer un archivo de trabajo");
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void fallo(const char* que) {
    std::fprintf(stderr, "zunvela fuzz: %s\n", que);
    std::abort();
}

} // namespace zunvela::fuzz
