#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/almacen.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// The audit of the passwords the user can see: weak, repeated, old. "Editar" closes it and names the entry.
class DlgSalud : public Dialogo {
public:
    DlgSalud(QWidget* padre, Almacen& alm);
    // The entry chosen to edit, as it was when the audit ran.
    const std::optional<EntradaBoveda>& a_editar() const { return a_editar_; }

private:
    // Copies: the audit points into the vault, which the editor replaces when it saves.
    std::vector<std::pair<EntradaBoveda, std::string>> avisos_;
    std::optional<EntradaBoveda> a_editar_;
};

} // namespace zunvela
