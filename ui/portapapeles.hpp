#pragma once
// The program's copy rule: what it puts on the clipboard is marked as secret for clipboard managers, cleared
// after the preferred seconds and, at a lock, taken off if it is still there.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

namespace zunvela {

class Almacen;
struct Evento;

class Portapapeles {
public:
    // One-shot timer, the window's own so that tests can run it on demand.
    using Programador = std::function<void(int ms, std::function<void()>)>;

    Portapapeles(Programador programar, std::function<int()> segundos,
                 std::function<void(const QString&)> estado);
    Portapapeles(const Portapapeles&) = delete;
    Portapapeles& operator=(const Portapapeles&) = delete;

    // Copies `texto` and says so on the status line with `aviso` and the countdown.
    void copiar(const QString& texto, const QString& aviso = QStringLiteral("Copiado"));
    // A password taken from the vault: copied, and recorded in the activity a moment later (as a password
    // copy unless `copia` names its kind).
    void copiar_anotado(const QString& texto, const QString& aviso, Almacen& alm, Evento copia);
    // A password input's own copy (keys, context menu).
    void copiar_password(const QString& texto) { copiar(texto, QStringLiteral("Contraseña copiada")); }
    // Takes our copy off the clipboard if it is still there; another program's text stays.
    void retirar();

private:
    Programador programar_;
    std::function<int()> segundos_;
    std::function<void(const QString&)> estado_;
    // Each copy owns its clearing until the next one.
    std::uint64_t turno_ = 0;
    // What `retirar` compares the clipboard with, so that the copied text itself need not be kept.
    QByteArray huella_;
};

} // namespace zunvela
