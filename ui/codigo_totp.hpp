#pragma once
// An entry's one-time code: shown with the seconds it has left, and copied by the copy rule.

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "crypto/totp.hpp"
#include "store/almacen.hpp"
#include "store/reloj.hpp"
#include "ui/dialogs/servicios.hpp"

namespace zunvela {

class Portapapeles;

// Whether the entry keeps a one-time secret, without copying it.
bool tiene_totp(const EntradaBoveda& e);
// The secret an entry keeps in "totp", read; absent when it has none. `error` gets why one does not read.
std::optional<Totp> totp_de(const EntradaBoveda& e, std::string* error = nullptr);

// The code in two halves ("123 456") and the seconds left, worked out from the clock at every tick, so that a
// clock that jumps (suspend, a time server) shows the new time's code at the next second.
class VistaCodigo : public QWidget {
public:
    VistaCodigo(QWidget* padre, Totp totp, Reloj reloj);
    // The code at this moment, without the space.
    QString codigo() const;

private:
    void actualizar();

    Totp totp_;
    Reloj reloj_;
    QLabel* codigo_;
    QLabel* segundos_;
    QTimer temporizador_;
};

// Copies the entry's current code and records the copy. Without a code it says so on `estado`; a secret that
// does not read is explained in a box over `padre`. False when nothing was copied.
bool copiar_codigo(QWidget* padre, Portapapeles& portapapeles, Almacen& alm, const EntradaBoveda& e,
                   const AvisoEstado& estado);

} // namespace zunvela
