#pragma once
// Reading the activity record in tests: whole lists to compare, and the search for a secret in it.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "almacen_prueba.hpp"
#include "store/actividad.hpp"
#include "store/almacen.hpp"

namespace zunvela::pruebas {

// Each event as "user kind name detail", oldest first.
inline std::vector<std::string> lineas_de_actividad(const Almacen& alm) {
    std::vector<std::string> r;
    for (const Evento& e : alm.actividad().eventos)
        r.push_back(e.usuario + " " + e.tipo + " " + e.nombre + " " + e.detalle);
    return r;
}

// The last event as "user kind name detail", empty when there is none.
inline std::string ultimo_evento(const Almacen& alm) {
    const auto l = lineas_de_actividad(alm);
    return l.empty() ? std::string() : l.back();
}

// No secret in any member of any event, nor in the bytes of any file of the record.
inline void sin_secretos_en_registro(const Almacen& alm, const std::vector<std::string>& secretos) {
    for (const Evento& e : alm.actividad().eventos)
        for (const std::string& s : secretos)
            for (const std::string* campo :
                 {&e.cuando, &e.usuario, &e.tipo, &e.entrada, &e.nombre, &e.detalle})
                EXPECT_EQ(campo->find(s), std::string::npos) << e.tipo << " contiene " << s;
    const std::filesystem::path carpeta = alm.rutas().DATOS / CARPETA_ACTIVIDAD;
    ASSERT_TRUE(std::filesystem::is_directory(carpeta));
    for (const auto& f : std::filesystem::recursive_directory_iterator(carpeta)) {
        if (!f.is_regular_file())
            continue;
        const std::string bytes = leer_bytes(f.path());
        for (const std::string& s : secretos)
            EXPECT_EQ(bytes.find(s), std::string::npos) << f.path() << " contiene " << s;
    }
}

} // namespace zunvela::pruebas
