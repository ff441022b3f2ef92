#pragma once

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QThread>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/almacen.hpp"
#include "store/importacion/lectura.hpp"
#include "store/importacion/plan.hpp"
#include "ui/dialogs/servicios.hpp"
#include "ui/eleccion_acceso.hpp"
#include "ui/kit.hpp"

namespace zunvela {

// Importing an export of another program: the file is read off the window's thread, the user checks the
// preview (and may correct the guessed format, delimiter, encoding and columns), then every row goes into
// the vault in one change.
class DlgImportar : public Dialogo {
public:
    // The files the open dialog offers.
    static QString filtro();

    // `al_cambiar` runs after the import, for the window's list.
    DlgImportar(QWidget* padre, Almacen& alm, Fallo fallo, AvisoEstado estado,
                std::function<void()> al_cambiar, const QString& archivo);
    ~DlgImportar() override;
    // Stops the reading and wipes the planned entries; the dialog shows nothing more after it.
    void terminar();

private:
    // Reads the file again with the current choices, off the window's thread.
    void leer();
    // The reading `generacion` has ended; dropped when a newer one has started.
    void recibir(int generacion, std::optional<importacion::Lectura> lectura, const std::string& error);
    // Fills the preview from the last reading, against the vault as it is now.
    void mostrar(const std::string& error);
    void cambiar();
    void importar();
    void detener();
    // Wipes the passwords the preview holds.
    void olvidar_plan();
    // The button says what a press brings in; disabled when nothing.
    void poner_boton();
    // Each column as wide as its texts up to a bound, the dialog widened to show them.
    void ajustar_columnas();

    Almacen& alm_;
    Fallo fallo_;
    AvisoEstado estado_;
    std::function<void()> al_cambiar_;
    std::filesystem::path ruta_;
    importacion::Eleccion eleccion_;
    std::optional<importacion::Lectura> lectura_;
    importacion::Plan plan_;
    // The reading thread touches only `cancelada_` and the result it posts back to the window's thread.
    QThread* hilo_ = nullptr;
    std::shared_ptr<std::atomic<bool>> cancelada_;
    int generacion_ = 0;

    QComboBox* cmb_formato_;
    QComboBox* cmb_delim_;
    QComboBox* cmb_cod_;
    std::vector<QComboBox*> cmb_mapeo_;
    QWidget* bloque_mapeo_;
    QProgressBar* progreso_;
    QLabel* resumen_;
    QTableWidget* tabla_vista_;
    QLabel* omitidas_;
    QWidget* bloque_cambiadas_;
    QLabel* cambiadas_;
    QRadioButton* conservar_;
    QRadioButton* renovar_;
    QPushButton* importar_;
    // Access for the whole import: an administrator's choice; an ordinary user's entries are their own.
    EleccionAcceso acceso_;
};

} // namespace zunvela
