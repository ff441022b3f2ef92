// One of several copies of the program on one data folder, driven by a test:
//   zunvela_proceso_prueba <carpeta de datos> mixto <nombre> <operaciones> <semilla>
//   zunvela_proceso_prueba <carpeta de datos> sumar <nombre> <operaciones> <semilla>
//   zunvela_proceso_prueba <carpeta de datos> anotar <nombre> <operaciones> <semilla>
//   zunvela_proceso_prueba <carpeta de datos> cerrojo - <milisegundos> 0
//   zunvela_proceso_prueba <carpeta de datos> crear - 0 0
//   zunvela_proceso_prueba <carpeta de datos> cuenta <nombre> 0 0
// "mixto" adds, edits and deletes its own entries, writes its own member of the shared entry and of the
// preferences, and creates and deletes users; "sumar" keeps adding entries (and now and then a user) until it
// is killed; "anotar" appends events to the activity record, half of them through the store's queue, in files
// of a few events so that the programs start new ones under each other; "cerrojo" only holds the data
// folder's lock for that long ("cerrojo" once taken, "libre" once released), as another program in the middle
// of a slow save would; "crear" sets the folder up with its first administrator ("creada"); "cuenta" adds one
// entry and then tells the entries created that the activity record holds ("creada <nombre>") and how many of
// its lines it could not read ("ilegibles <n>"), as a system account sharing the folder sees it. Each change
// is acknowledged on standard output once the store has written it.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "proceso_prueba.hpp"
#include "store/almacen.hpp"
#include "store/cerrojo.hpp"
#include "store/preferencias.hpp"
#include "store/rutas.hpp"

namespace {

using namespace zunvela;
namespace proceso = zunvela::pruebas::proceso;
using proceso::decir;

EntradaBoveda entrada(const std::string& nombre) {
    return EntradaBoveda{{"nombre", nombre},
                         {"usuario", nombre + "@ejemplo.es"},
                         {"password", "Pw#" + nombre},
                         {"url", ""},
                         {"categoria", "Otros"},
                         {"notas", ""},
                         {"acceso", Json::array({"*"})}};
}

// The preferences wait for the folder as long as the program does: a change that ran out of time wrote
// nothing, and is tried again.
void cambiar_config_esperando(const Preferencias& cambios, const Rutas& rutas) {
    for (int vez = 1;; ++vez) {
        try {
            cambiar_config(cambios, rutas);
            return;
        } catch (const ErrorAlmacen& e) {
            if (vez >= proceso::REINTENTOS)
                throw;
            decir(std::string("espera ") + e.what());
        }
    }
}

std::string id_comun(const Almacen& alm) {
    for (const EntradaBoveda& e : alm.boveda()["entradas"])
        if (texto_de(e, "nombre") == proceso::ENTRADA_COMUN)
            return texto_de(e, "id");
    return {};
}

void mixto(Almacen& alm, const std::string& nombre, long operaciones, std::mt19937& azar) {
    const std::string comun = id_comun(alm);
    std::vector<std::string> mias;
    std::vector<std::string> usuarios;
    std::uniform_int_distribution<int> dado(0, 99);
    for (long i = 0; i < operaciones; ++i) {
        const std::string marca = nombre + "-" + std::to_string(i);
        int tirada = dado(azar);
        if (mias.empty() && tirada >= 30 && tirada < 60)
            tirada = 0;
        if (usuarios.empty() && tirada >= 85 && tirada < 90)
            tirada = 80;
        if (comun.empty() && tirada >= 60 && tirada < 75)
            tirada = 0;
        try {
            if (tirada < 30) {
                const std::string id = alm.nueva_entrada(entrada(marca));
                mias.push_back(id);
                decir("nueva " + id + " " + marca);
            } else if (tirada < 50) {
                const std::string& id =
                    mias[std::uniform_int_distribution<std::size_t>(0, mias.size() - 1)(azar)];
                if (!alm.editar_entrada(id, EntradaBoveda{{"notas", marca}}))
                    decir("fallo la entrada " + id + " ya no existe");
                else
                    decir("editada " + id + " " + marca);
            } else if (tirada < 60) {
                const std::size_t k = std::uniform_int_distribution<std::size_t>(0, mias.size() - 1)(azar);
                const std::string id = mias[k];
                alm.borrar_entrada(id);
                mias.erase(mias.begin() + static_cast<std::ptrdiff_t>(k));
                decir("borrada " + id);
            } else if (tirada < 75) {
                alm.editar_entrada(comun, EntradaBoveda{{nombre, i}});
                decir("comun " + nombre + " " + std::to_string(i));
            } else if (tirada < 85) {
                cambiar_config_esperando(Preferencias{{nombre, i}}, alm.rutas());
                decir("config " + nombre + " " + std::to_string(i));
            } else if (tirada < 90) {
                const std::string u = usuarios.back();
                alm.eliminar_usuario(u);
                usuarios.pop_back();
                decir("sin_usuario " + u);
            } else {
                alm.crear_usuario(marca, proceso::PWD_USUARIOS, ROL_USUARIO);
                usuarios.push_back(marca);
                decir("usuario " + marca);
            }
        } catch (const ErrorVisible& e) {
            decir(std::string("fallo ") + e.what());
        }
    }
}

void sumar(Almacen& alm, const std::string& nombre, long operaciones) {
    for (long i = 0; i < operaciones; ++i) {
        const std::string marca = nombre + "-" + std::to_string(i);
        try {
            if (i % 4 == 3) {
                alm.crear_usuario(marca, proceso::PWD_USUARIOS, ROL_USUARIO);
                decir("usuario " + marca);
            } else {
                decir("nueva " + alm.nueva_entrada(entrada(marca)) + " " + marca);
            }
        } catch (const ErrorVisible& e) {
            decir(std::string("fallo ") + e.what());
        }
    }
}

// Every other event through the queue, as a copy records it; those are acknowledged once the lock has
// written them out.
void anotar(Almacen& alm, const std::string& nombre, long operaciones) {
    std::vector<std::string> en_cola;
    for (long i = 0; i < operaciones; ++i) {
        const std::string marca = nombre + "-" + std::to_string(i);
        Evento e{.tipo = std::string(tipo_evento::PASSWORD_COPIADA), .nombre = nombre, .detalle = marca};
        if (i % 2 == 1) {
            if (alm.anotar_pronto(std::move(e)))
                en_cola.push_back(marca);
            else
                decir("fallo evento " + marca);
        } else if (alm.anotar(std::move(e))) {
            decir("evento " + marca);
        } else {
            decir("fallo evento " + marca);
        }
    }
    alm.bloquear();
    for (const std::string& marca : en_cola)
        decir("evento " + marca);
}

void cuenta(Almacen& alm, const std::string& nombre) {
    decir("nueva " + alm.nueva_entrada(entrada(nombre)) + " " + nombre);
    const Actividad actividad = alm.actividad();
    for (const Evento& e : actividad.eventos)
        if (e.tipo == tipo_evento::ENTRADA_CREADA)
            decir("creada " + e.nombre);
    decir("ilegibles " + std::to_string(actividad.ilegibles));
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs(
            "uso: zunvela_proceso_prueba <carpeta de datos> mixto|sumar <nombre> <operaciones> <semilla>\n",
            stderr);
        return 2;
    }
    const std::filesystem::path datos = argv[1];
    const std::string modo = argv[2];
    const std::string nombre = argv[3];
    const long operaciones = std::strtol(argv[4], nullptr, 10);
    std::mt19937 azar(static_cast<std::mt19937::result_type>(std::strtoul(argv[5], nullptr, 10)));

    if (modo == "cerrojo") {
        try {
            {
                const CerrojoDatos cerrojo(datos);
                decir("cerrojo");
                std::this_thread::sleep_for(std::chrono::milliseconds(operaciones));
            }
            decir("libre");
        } catch (const std::exception& e) {
            decir(std::string("fallo ") + e.what());
            return 1;
        }
        return 0;
    }

    OpcionesAlmacen opciones;
    opciones.iteraciones = proceso::ITERACIONES;
    opciones.actividad.por_archivo = proceso::EVENTOS_POR_ARCHIVO;
    opciones.espera_cerrojo = proceso::ESPERA_CERROJO;
    try {
        Almacen alm(rutas_en(datos.parent_path(), datos), opciones);
        if (modo == "crear") {
            alm.crear_primer_admin(proceso::ADMIN, proceso::PWD_ADMIN);
            decir("creada");
            return 0;
        }
        const ResultadoLogin r = alm.login(proceso::ADMIN, proceso::PWD_ADMIN);
        if (!r.ok) {
            decir("fallo " + r.mensaje);
            return 1;
        }
        decir("dentro");
        if (modo == "mixto")
            mixto(alm, nombre, operaciones, azar);
        else if (modo == "anotar")
            anotar(alm, nombre, operaciones);
        else if (modo == "cuenta")
            cuenta(alm, nombre);
        else
            sumar(alm, nombre, operaciones);
    } catch (const std::exception& e) {
        decir(std::string("fallo ") + e.what());
        return 1;
    }
    return 0;
}
