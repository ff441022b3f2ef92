#pragma once
// A store over a fresh data folder, with a clock the test moves by hand and a low iteration count.

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "archivos_prueba.hpp"
#include "bytes_prueba.hpp"
#include "carpeta_temporal.hpp"
#include "crypto/base64.hpp"
#include "crypto/cifrado.hpp"
#include "store/almacen.hpp"
#include "store/claves_usuario.hpp"
#include "store/registros.hpp"
#include "store/reloj.hpp"
#include "store/rutas.hpp"
#include "store/sellado.hpp"

namespace zunvela::pruebas {

// Test-only: real derivations would make every login take a second.
inline constexpr int ITER_PRUEBA = 10;

inline const std::string PWD_ANA = "Clave-de-Ana-2024";
// Has characters that take two bytes in UTF-8, so logins are also tried with a password that is
// not plain ASCII.
inline const std::string PWD_BETO = "Beto·contraseña·9";
inline const std::string PWD_CARO = "caro-Secreta-77";

// A local wall-clock time, built without the store's own helpers.
inline Instante instante_local(int anio, int mes, int dia, int hora, int minuto, int segundo) {
    // std::tm counts years from 1900 and months from 0: 15 March 2024 is stored as 124, 2 and 15.
    std::tm tm{};
    tm.tm_year = anio - 1900;
    tm.tm_mon = mes - 1;
    tm.tm_mday = dia;
    tm.tm_hour = hora;
    tm.tm_min = minuto;
    tm.tm_sec = segundo;
    tm.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&tm));
}

using Par = std::pair<bool, std::string>;
// Result and message in one value, so a single comparison checks both and a failure prints both.
inline Par par(const ResultadoLogin& r) {
    return {r.ok, r.mensaje};
}

// Parses with the library directly, without the store's depth limit, and throws on text that is
// not JSON. Inside this namespace it hides the store's function of the same name, so a text passed
// here would be taken for a path.
inline Json leer_json(const std::filesystem::path& ruta) {
    return Json::parse(leer_bytes(ruta));
}

inline std::string texto_de_secreto(const Secreto& s) {
    return {s.begin(), s.end()};
}

// The seven members the editor fills in, in the order a new entry is written.
inline EntradaBoveda entrada(const std::string& nombre, const std::string& password,
                             const Json& acceso = Json::array({"*"}),
                             const std::string& categoria = "Otros") {
    return EntradaBoveda{{"nombre", nombre},       {"usuario", nombre + "@ejemplo.es"},
                         {"password", password},   {"url", "https://" + nombre + ".ejemplo.es"},
                         {"categoria", categoria}, {"notas", ""},
                         {"acceso", acceso}};
}

inline std::vector<std::string> nombres(const std::vector<const EntradaBoveda*>& entradas) {
    std::vector<std::string> r;
    for (const auto* e : entradas)
        r.push_back(texto_de(*e, "nombre"));
    return r;
}

struct EntornoAlmacen {
    CarpetaTemporal carpeta;
    // Built from `carpeta`, which must therefore stay declared before it.
    Rutas rutas = rutas_en(carpeta.ruta(), carpeta.ruta() / "datos");
    std::shared_ptr<Instante> instante = std::make_shared<Instante>(instante_local(2024, 3, 15, 12, 0, 0));

    Reloj reloj() const {
        // The lambda holds the shared instant, not a copy of its value, so `avanzar` moves the
        // time of stores that are already open.
        return [t = instante] {
            return *t;
        };
    }
    Instante ahora() const { return *instante; }
    void avanzar(std::chrono::seconds s) const { *instante += s; }

    // Each call gives a separate store over the same folder and clock, so a test can reopen the
    // data or have two stores at once.
    std::unique_ptr<Almacen> abrir() const {
        OpcionesAlmacen op;
        op.iteraciones = ITER_PRUEBA;
        op.reloj = reloj();
        return std::make_unique<Almacen>(rutas, op);
    }

    // Administrator "ana", plus "beto" and "caro" as ordinary users when asked; left unlocked as "ana".
    std::unique_ptr<Almacen> preparar(bool con_usuarios = false) const {
        auto alm = abrir();
        // The call returns a value only when something went wrong, so none is expected here.
        EXPECT_FALSE(alm->crear_primer_admin("ana", PWD_ANA).has_value());
        if (con_usuarios) {
            alm->crear_usuario("beto", PWD_BETO, ROL_USUARIO);
            alm->crear_usuario("caro", PWD_CARO, ROL_USUARIO);
        }
        return alm;
    }

    Json usuarios_en_disco() const { return leer_json(rutas.F_USUARIOS); }
    Json registro_en_disco(const std::string& nombre) const {
        return usuarios_en_disco().at("usuarios").at(nombre);
    }

    // The vault key as a user's record wraps it, opened the way a login would.
    // After a user's deletion the key is the one wrapped to the user's key pair until their next login.
    Secreto clave_de(const std::string& nombre, const std::string& password) const {
        const Json reg = registro_en_disco(nombre);
        const Secreto kek =
            derivar_clave(password, _b64d(reg.at("salt_kek").get<std::string>()), ITER_PRUEBA);
        Secreto clave = descifrar(kek, reg.at("clave_envuelta").get<std::string>());
        if (!std::filesystem::exists(rutas.F_BOVEDA))
            return clave;
        try {
            descifrar(clave, leer_bytes(rutas.F_BOVEDA));
        } catch (const ErrorDescifrado&) {
            const auto privada = abrir_privada(reg, nombre, kek);
            if (auto publica = privada ? abrir_boveda_publica(reg, nombre, *privada) : std::nullopt)
                return std::move(*publica);
        }
        return clave;
    }

    std::string texto_boveda_en_disco(const Secreto& clave) const {
        return texto_de_secreto(descifrar(clave, leer_bytes(rutas.F_BOVEDA)));
    }
    // The vault on disk as administrator "ana" opens it: what is sealed for its readers back in its place.
    Json boveda_en_disco(const Secreto& clave) const { return abrir_como(clave, "ana", PWD_ANA); }
    // The same as `nombre` opens it, with their own key.
    Json boveda_como(const std::string& nombre, const std::string& password) const {
        return abrir_como(clave_de(nombre, password), nombre, password);
    }

    Json abrir_como(const Secreto& clave, const std::string& nombre, const std::string& password) const {
        Json b = Json::parse(texto_boveda_en_disco(clave));
        if (!b.contains(M_SELLADAS) || !std::filesystem::exists(rutas.F_USUARIOS))
            return b;
        const Json usuarios = usuarios_en_disco().at("usuarios");
        if (!usuarios.contains(nombre))
            return b;
        try {
            if (const auto privada = privada_de(nombre, password)) {
                LlavesConjuntos llaves;
                abrir_selladas(b, nombre, *privada, llaves);
            }
        } catch (const ErrorDescifrado&) {
            // Not this user's password here: the document as it is.
        }
        return b;
    }
    std::optional<Secreto> privada_de(const std::string& nombre, const std::string& password) const {
        const Json r = registro_en_disco(nombre);
        const Secreto kek = derivar_clave(password, _b64d(r.at("salt_kek").get<std::string>()), ITER_PRUEBA);
        return abrir_privada(r, nombre, kek);
    }
};

// GoogleTest builds a new object for each test, so no test sees the folder or the clock of
// another.
class AlmacenPrueba : public ::testing::Test, public EntornoAlmacen {};

} // namespace zunvela::pruebas
