#pragma once
// What the fuzz targets share: a scratch folder of their own, plain file access and the one test user.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "store/almacen.hpp"

namespace zunvela::fuzz {

// Low enough that a login costs nothing; the count itself is not under test here.
inline constexpr int ITER_FUZZ = 10;
inline const std::string NOMBRE = "ana";
inline const std::string PASSWORD = "Clave-de-Ana-2024";

OpcionesAlmacen opciones();

// A folder of this process under the temporary folder, removed at exit.
const std::filesystem::path& carpeta_trabajo();
// Removes everything inside `carpeta` and makes sure it exists.
void vaciar(const std::filesystem::path& carpeta);

void escribir(const std::filesystem::path& ruta, std::string_view datos);
std::string leer(const std::filesystem::path& ruta);
inline std::string_view como_texto(const std::uint8_t* datos, std::size_t n) {
    return {reinterpret_cast<const char*>(datos), n};
}

// A broken property aborts, so the fuzzer keeps the input as a crash.
[[noreturn]] void fallo(const char* que);
inline void comprobar(bool condicion, const char* que) {
    if (!condicion)
        fallo(que);
}

} // namespace zunvela::fuzz
