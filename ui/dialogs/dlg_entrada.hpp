#pragma once

#include <QComboBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>
#include <optional>
#include <string>

#include "store/almacen.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/eleccion_acceso.hpp"
#include "ui/kit.hpp"

namespace zunvela {

class Portapapeles;

// The form of a new entry, or of `e` to edit. A change another person saved meanwhile is met member by
// member.
class DlgEntrada : public Dialogo {
public:
    // `al_cambiar` runs after a save, for the window's list.
    DlgEntrada(QWidget* padre, Almacen& alm, Portapapeles& portapapeles, Fallo fallo, AvisoEstado estado,
               std::function<void()> al_cambiar, std::optional<EntradaBoveda> e);
    ~DlgEntrada() override;
    // The id of the entry to open again, as now saved, when the user asked to see what another person saved.
    const std::optional<std::string>& recargar() const { return recargar_; }

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    void guardar();
    // The one-time code's secret: masked with its eye, and "Leer código QR…".
    void fila_totp(QGridLayout* rejilla, int fila, const QString& valor);
    void leer_qr();
    // False, with the reason shown, when the secret typed is new and does not read.
    bool totp_valido();
    // Whether anything was typed into a new entry's form.
    bool escrito() const;

    Almacen& alm_;
    Portapapeles& portapapeles_;
    Fallo fallo_;
    AvisoEstado estado_;
    std::function<void()> al_cambiar_;
    // The entry the form was filled from; a save sends only what the form changed in it.
    std::optional<EntradaBoveda> original_;
    Json acceso_actual_;
    std::optional<std::string> recargar_;
    QLineEdit* nombre_;
    QLineEdit* usuario_;
    QLineEdit* password_;
    QLineEdit* url_;
    QComboBox* categoria_;
    QPlainTextEdit* notas_;
    QLineEdit* totp_ = nullptr;
    // Only for an administrator among several users.
    EleccionAcceso acceso_;
};

} // namespace zunvela
