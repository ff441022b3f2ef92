// One computer's program on a folder that a sync engine shares with another computer, driven by the test bed
// (tests/sincronia/banco.py):
//   zunvela_lado_sincronia <carpeta de datos> crear
//   zunvela_lado_sincronia <carpeta de datos> cambios marca=M n=N [pausa=MS] [azar=MS] [semilla=S]
//                          [espera=MS] [comun=I] [crea=USUARIO] [elimina=USUARIO]
//   zunvela_lado_sincronia <carpeta de datos> comprobar [<usuario> <contraseña>]...
// "crear" sets the folder up with its administrator and the entry both sides change ("creada"). "cambios"
// logs in, waits `espera` and makes N changes, one every `pausa` plus up to `azar` more: a new entry, a new
// password for the last one it created, the shared entry's password at change I (2 unless told), and halfway
// the user it creates or deletes, if any. A look for changes of the other side comes before each, as the
// window's timer makes one. Each change is acknowledged once the store has written it:
//   nueva <nombre> <contraseña> | clave <nombre> <contraseña> | comun <contraseña>
//   usuario <nombre> <contraseña> | sin_usuario <nombre> | fallo <mensaje>
// and then by how long it took, waits for the folder's lock included: tardo <ms>
// "comprobar" logs in (which merges what the engine left), looks once more, and tells what the store holds:
//   entrada <nombre> <contraseña> | historial <nombre> <contraseña> | creada <nombre> (in the record)
//   entra <usuario> si|no | copia <archivo>
// The passwords are the bed's own made-up ones.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "proceso_prueba.hpp"
#include "store/almacen.hpp"
#include "store/conflictos.hpp"
#include "store/papelera.hpp"
#include "store/rutas.hpp"

namespace {

using namespace zunvela;
using pruebas::proceso::decir;

constexpr const char* ADMIN = "ana";
constexpr const char* PWD_ADMIN = "Clave-de-Ana-2024";
constexpr const char* COMUN = "Comun";
constexpr int ITERACIONES = 10;

EntradaBoveda entrada(const std::string& nombre, const std::string& password) {
    return EntradaBoveda{{"nombre", nombre},
                         {"usuario", nombre + "@ejemplo.es"},
                         {"password", password},
                         {"url", ""},
                         {"categoria", "Otros"},
                         {"notas", ""},
                         {"acceso", Json::array({"*"})}};
}

std::string id_de(const Almacen& alm, const std::string& nombre) {
    for (const EntradaBoveda* e : alm.entradas_visibles())
        if (texto_de(*e, "nombre") == nombre)
            return texto_de(*e, "id");
    return {};
}

OpcionesAlmacen opciones() {
    OpcionesAlmacen o;
    o.iteraciones = ITERACIONES;
    return o;
}

void mirar(Almacen& alm) {
    try {
        alm.refrescar_boveda();
    } catch (const ErrorVisible& e) {
        decir(std::string("fallo al mirar: ") + e.what());
    }
}

struct Plan {
    std::string marca;
    long n = 0, pausa = 0, azar = 0, espera = 0, comun = 2;
    unsigned semilla = 1;
    std::string crea, elimina;
};

std::optional<Plan> plan_de(int argc, char** argv) {
    Plan p;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        const auto igual = a.find('=');
        if (igual == std::string::npos)
            return std::nullopt;
        const std::string clave = a.substr(0, igual), valor = a.substr(igual + 1);
        const long numero = std::strtol(valor.c_str(), nullptr, 10);
        if (clave == "marca")
            p.marca = valor;
        else if (clave == "n")
            p.n = numero;
        else if (clave == "pausa")
            p.pausa = numero;
        else if (clave == "azar")
            p.azar = numero;
        else if (clave == "espera")
            p.espera = numero;
        else if (clave == "comun")
            p.comun = numero;
        else if (clave == "semilla")
            p.semilla = static_cast<unsigned>(numero);
        else if (clave == "crea")
            p.crea = valor;
        else if (clave == "elimina")
            p.elimina = valor;
        else
            return std::nullopt;
    }
    if (p.marca.empty())
        return std::nullopt;
    return p;
}

int cambios(Almacen& alm, const Plan& p) {
    std::mt19937 azar(p.semilla);
    std::uniform_int_distribution<long> extra(0, p.azar);
    std::string ultima;
    std::this_thread::sleep_for(std::chrono::milliseconds(p.espera));
    for (long i = 0; i < p.n; ++i) {
        mirar(alm);
        const std::string nombre = p.marca + "-" + std::to_string(i);
        const auto antes = std::chrono::steady_clock::now();
        try {
            if (!p.crea.empty() && i == p.n / 2) {
                const std::string pwd = "Clave-de-" + p.crea + "-1";
                alm.crear_usuario(p.crea, pwd, ROL_USUARIO);
                decir("usuario " + p.crea + " " + pwd);
            } else if (!p.elimina.empty() && i == p.n / 2) {
                alm.eliminar_usuario(p.elimina);
                decir("sin_usuario " + p.elimina);
            } else if (i == p.comun) {
                const std::string pwd = "Comun#" + nombre;
                if (!alm.editar_entrada(id_de(alm, COMUN), EntradaBoveda{{"password", pwd}}))
                    decir("fallo sin la entrada común");
                else
                    decir("comun " + pwd);
            } else if (i % 2 == 1 && !ultima.empty()) {
                const std::string pwd = ultima + "#2";
                if (!alm.editar_entrada(id_de(alm, ultima), EntradaBoveda{{"password", pwd}}))
                    decir("fallo sin la entrada " + ultima);
                else
                    decir("clave " + ultima + " " + pwd);
            } else {
                const std::string pwd = nombre + "#1";
                alm.nueva_entrada(entrada(nombre, pwd));
                decir("nueva " + nombre + " " + pwd);
                ultima = nombre;
            }
        } catch (const ErrorVisible& e) {
            decir(std::string("fallo ") + e.what());
        }
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - antes);
        decir("tardo " + std::to_string(ms.count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(p.pausa + extra(azar)));
    }
    return 0;
}

int comprobar(Almacen& alm, int argc, char** argv) {
    mirar(alm);
    for (const EntradaBoveda* e : alm.entradas_visibles()) {
        const std::string nombre = texto_de(*e, "nombre");
        decir("entrada " + nombre + " " + texto_de(*e, "password"));
        for (const Json& h : historial_de(*e))
            decir("historial " + nombre + " " + texto_de(h, "password"));
    }
    for (int i = 0; i + 1 < argc; i += 2) {
        Almacen otro(alm.rutas(), opciones());
        decir(std::string("entra ") + argv[i] + (otro.login(argv[i], argv[i + 1]).ok ? " si" : " no"));
    }
    for (const Evento& e : alm.actividad().eventos)
        if (e.tipo == tipo_evento::ENTRADA_CREADA)
            decir("creada " + e.nombre);
    for (const CopiaEnConflicto& c : buscar_conflictos(alm.rutas()))
        decir("copia " + std::filesystem::relative(c.ruta, alm.rutas().DATOS).string());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("uso: zunvela_lado_sincronia <carpeta de datos> crear|cambios|comprobar ...\n", stderr);
        return 2;
    }
    const std::filesystem::path datos = argv[1];
    const std::string modo = argv[2];
    try {
        Almacen alm(rutas_en(datos.parent_path(), datos), opciones());
        if (modo == "crear") {
            alm.crear_primer_admin(ADMIN, PWD_ADMIN);
            if (!alm.login(ADMIN, PWD_ADMIN).ok)
                return 1;
            alm.nueva_entrada(entrada(COMUN, "Comun#0"));
            decir("creada");
            return 0;
        }
        const ResultadoLogin r = alm.login(ADMIN, PWD_ADMIN);
        if (!r.ok) {
            decir("fallo " + r.mensaje);
            return 1;
        }
        if (modo == "comprobar")
            return comprobar(alm, argc - 3, argv + 3);
        if (const auto plan = modo == "cambios" ? plan_de(argc - 3, argv + 3) : std::nullopt)
            return cambios(alm, *plan);
        std::fputs("uso: modo desconocido\n", stderr);
        return 2;
    } catch (const std::exception& e) {
        decir(std::string("fallo ") + e.what());
        return 1;
    }
}
