#pragma once
// A vault of n entries in a temporary data folder, at a low iteration count: the measurements of the vault
// itself, not of the derivations. Administrator "ana", users "beto" and "caro".

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "store/almacen.hpp"
#include "store/rutas.hpp"

namespace zunvela::medidas {

inline const std::string PWD_ANA = "Clave-de-Ana-2024";
inline const std::string PWD_BETO = "Beto·contraseña·9";
inline const std::string PWD_CARO = "caro-Secreta-77";
inline constexpr int ITER_BAJAS = 10;

class Carpeta {
public:
    Carpeta();
    ~Carpeta();
    Carpeta(const Carpeta&) = delete;
    Carpeta& operator=(const Carpeta&) = delete;
    Rutas rutas() const { return rutas_en(ruta_, ruta_ / "datos"); }

private:
    std::filesystem::path ruta_;
};

OpcionesAlmacen opciones(int iteraciones, bool de_referencia = false);
void entrar(Almacen& alm, const std::string& nombre, const std::string& password);
EntradaBoveda entrada_al_azar(int i, unsigned semilla);

// The files of a vault of n entries; `clave` is the vault key, `claro` the plaintext as written.
struct ArchivosBoveda {
    int n;
    Carpeta carpeta;
    Rutas rutas = carpeta.rutas();
    Secreto clave;
    std::size_t largo_claro = 0;
    explicit ArchivosBoveda(int entradas);
};

// Resident and peak resident memory of this process, in MiB; the peak can be restarted.
double rss_mib();
double pico_rss_mib();
void reiniciar_pico_rss();

} // namespace zunvela::medidas
