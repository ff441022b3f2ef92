#pragma once

#include <QLineEdit>

#include <cstddef>
#include <optional>

#include "ui/kit.hpp"

namespace zunvela {

// The fewest characters a new password may have.
inline constexpr int MINIMO_PASSWORD = 8;
// Counted in code points, like every other length of the program.
std::size_t longitud_password(const QString& s);

// Asks for a new password twice, with its strength and the minimum; or, without `nueva`, once for the
// password the user already has (no meter, no minimum).
class DlgPassword : public Dialogo {
public:
    DlgPassword(QWidget* padre, const QString& titulo, bool nueva);
    // What was accepted; absent when the prompt was closed any other way.
    const std::optional<QString>& resultado() const { return resultado_; }

private:
    void aceptar();

    QLineEdit* pwd1_;
    QLineEdit* pwd2_ = nullptr;
    std::optional<QString> resultado_;
};

// Runs the prompt over `padre`; absent when it was closed any other way.
std::optional<QString> pedir_password(QWidget* padre, const QString& titulo, bool nueva = true);

} // namespace zunvela
