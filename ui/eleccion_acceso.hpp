#pragma once
// "Todos los usuarios" or "Solo los que marque:" with the list of users: the access an administrator gives
// an entry, or a whole import.

#include <QListWidget>
#include <QRadioButton>
#include <QWidget>

#include <string>
#include <vector>

#include "store/registros.hpp"

namespace zunvela {

struct EleccionAcceso {
    QWidget* bloque = nullptr;
    QRadioButton* algunos = nullptr;
    QListWidget* lista = nullptr;
    std::vector<std::string> usuarios; // in the list's order

    // Everyone, or the names marked plus `activo`, so nobody limits an entry out of their own sight.
    Json acceso(const std::string& activo) const;
};

// The choice over every user of `usuarios`, starting at `actual` (an access list; limited when it is a
// non-empty list without "*", with its names marked).
EleccionAcceso eleccion_acceso(QWidget* padre, const Json& usuarios, const Json& actual);

bool contiene(const Json& lista, std::string_view nombre);

} // namespace zunvela
