// The measurements' entry: Google Benchmark's own, plus the CPU they ran on and what each ratio is held to.

#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "comparar.hpp"
#include "crypto/pbkdf2.hpp"

namespace {

// "model name" and whether the SHA extensions are there, from /proc/cpuinfo (Linux only).
void anotar_cpu() {
    // Where this file doesn't exist the loop never runs and both values stay "desconocido".
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string linea, modelo = "desconocido", sha = "desconocido";
    while (std::getline(cpuinfo, linea)) {
        const auto dos_puntos = linea.find(':');
        if (dos_puntos == std::string::npos)
            continue;
        // Skips the colon and the blank after it. The comparison adds 1 only if something follows
        // the colon; otherwise substr could start past the end and throw.
        const std::string valor = linea.substr(dos_puntos + 1 + (dos_puntos + 1 < linea.size()));
        // The file repeats these lines for each processor; the first one found is kept.
        if (linea.rfind("model name", 0) == 0 && modelo == "desconocido")
            modelo = valor;
        // Blanks around the list let the first and last flags match as whole words too.
        if (linea.rfind("flags", 0) == 0 && sha == "desconocido")
            sha = (" " + valor + " ").find(" sha_ni ") != std::string::npos ? "sí" : "no";
    }
    benchmark::AddCustomContext("cpu", modelo);
    benchmark::AddCustomContext("sha_ni", sha);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    anotar_cpu();
    benchmark::AddCustomContext("pbkdf2",
                                zunvela::pbkdf2_rapido_activo() ? "vía rápida" : "vía de referencia");
    zunvela::medidas::anotar_tiempo_manual();
    benchmark::AddCustomContext("x_ref", "derivar_clave / PKCS5_PBKDF2_HMAC, medidos uno tras otro");
    benchmark::AddCustomContext("x_piso",
                                "derivar_clave / 1,2 millones de compresiones SHA-256 (objetivo <= 1,2)");
    benchmark::AddCustomContext("x_serie",
                                "login correcto / el mismo login con derivaciones de referencia en serie "
                                "(objetivo <= 0,12)");
    benchmark::AddCustomContext(
        "x_serializar", "guardar_boveda / serializar la bóveda sola (objetivo <= 3 con 10000 entradas)");
    benchmark::AddCustomContext("x_piso_abrir",
                                "abrir la bóveda / leer + Base64 + AES-GCM de los mismos bytes "
                                "(objetivo <= 8 y <= 300 ms con 100000)");
    benchmark::AddCustomContext("x_piso_guardar",
                                "guardar un cambio / sellar + codificar + escribir + fsync de "
                                "los mismos bytes (objetivo <= 8 y <= 300 ms con 100000)");
    benchmark::AddCustomContext("x_piso_bloquear",
                                "bloquear / borrar una vez los bytes del texto claro (objetivo <= 50 ms)");
    benchmark::AddCustomContext("x_sin_registro",
                                "copiar con el evento en la cola del escritor / la misma copia sin evento");
    benchmark::AddCustomContext("x_guardar_boveda", "anotar un evento / guardar la bóveda entera");
    benchmark::AddCustomContext("x_solo_csv", "importar o leer la exportación / leer solo su CSV con libcsv");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
