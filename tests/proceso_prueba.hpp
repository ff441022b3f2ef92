#pragma once
// What the test program that shares a data folder with others and the tests that run it agree on.

#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <string>

namespace zunvela::pruebas::proceso {

// The administrator every copy logs in as; few iterations, as in every test.
inline constexpr const char* ADMIN = "ana";
inline constexpr const char* PWD_ADMIN = "Clave-de-Ana-2024";
inline constexpr int ITERACIONES = 10;
inline constexpr const char* ENTRADA_COMUN = "común";
inline constexpr const char* PWD_USUARIOS = "Clave-de-prueba-1";
inline constexpr std::size_t EVENTOS_POR_ARCHIVO = 16;
// The tests judge what was lost or written twice, not whether the program's own wait for the folder was
// long enough on a loaded machine: the copies wait far longer, and a change that still ran out of time is
// tried again and reported as a wait.
inline constexpr std::chrono::milliseconds ESPERA_CERROJO{120000};
inline constexpr int REINTENTOS = 5;

// A line on standard output after each change the store has written, one write() each so a kill never
// leaves half a line:
//   nueva <id> <nombre> | editada <id> <notas> | borrada <id> | usuario <nombre> | sin_usuario <nombre>
//   comun <miembro> <valor> | config <miembro> <valor> | evento <marca> | espera <mensaje> | fallo <mensaje>

// One line on standard output in one write() where it fits, so that a kill never leaves half a line.
inline void decir(const std::string& linea) {
    const std::string l = linea + "\n";
    const char* p = l.data();
    std::size_t resto = l.size();
    while (resto > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, p, resto);
        if (n <= 0)
            std::_Exit(3);
        p += n;
        resto -= static_cast<std::size_t>(n);
    }
}

} // namespace zunvela::pruebas::proceso
