// The window's dialogs, each opened over the window and let go when it returns.

#include "ui/dialogs/dlg_actividad.hpp"
#include "ui/dialogs/dlg_ajustes.hpp"
#include "ui/dialogs/dlg_alcance.hpp"
#include "ui/dialogs/dlg_backup.hpp"
#include "ui/dialogs/dlg_entrada.hpp"
#include "ui/dialogs/dlg_exportar.hpp"
#include "ui/dialogs/dlg_generador.hpp"
#include "ui/dialogs/dlg_importar.hpp"
#include "ui/dialogs/dlg_password.hpp"
#include "ui/dialogs/dlg_salud.hpp"
#include "ui/dialogs/dlg_usuarios.hpp"
#include "ui/dialogs/dlg_ver.hpp"
#include <QPointer>

#include <utility>

#include "ui/mensajes.hpp"
#include "ui/modal.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

void ZunVela::dlg_ver(const EntradaBoveda& e) {
    if (!alm)
        return;
    modal::ejecutar_y_soltar(new DlgVer(
        this, *alm, portapapeles_, servicio_fallo(), servicio_estado(), [this] { _pintar_lista(); }, e));
}

void ZunVela::dlg_entrada(const std::optional<EntradaBoveda>& e) {
    if (!alm || !alm->desbloqueado())
        return;
    const QPointer<DlgEntrada> d = new DlgEntrada(
        this, *alm, portapapeles_, servicio_fallo(), servicio_estado(), [this] { _pintar_lista(); }, e);
    modal::ejecutar_y_soltar(d);
    // What another person saved, in a new form, once this one has returned.
    const std::optional<std::string> recargar = d ? d->recargar() : std::nullopt;
    if (recargar && alm && alm->desbloqueado())
        for (const EntradaBoveda* fresca : alm->entradas_visibles())
            if (texto_de(*fresca, "id") == *recargar) {
                EntradaBoveda copia = *fresca;
                dlg_entrada(copia);
                olvidar(copia);
                break;
            }
}

void ZunVela::dlg_importar() {
    if (!alm || !alm->desbloqueado())
        return;
    const QString archivo = mensajes::abrir_archivo(this, DlgImportar::filtro());
    if (archivo.isEmpty() || !alm || !alm->desbloqueado())
        return;
    const QPointer<DlgImportar> d = new DlgImportar(
        this, *alm, servicio_fallo(), servicio_estado(), [this] { _pintar_lista(); }, archivo);
    modal::ejecutar_y_soltar(d);
    if (d)
        d->terminar();
}

void ZunVela::dlg_backup() {
    if (!alm)
        return;
    const QPointer<DlgBackup> d =
        new DlgBackup(this, *alm, portapapeles_, rutas_, opciones_.almacen.iteraciones,
                      opciones_.almacen.al_esperar, servicio_fallo());
    modal::ejecutar_y_soltar(d);
    // Still alive here: its deletion waits for the window's event loop.
    if (d && d->restaurada())
        _reemplazar_almacen();
}

void ZunVela::dlg_generador() {
    modal::ejecutar_y_soltar(new DlgGenerador(this, portapapeles_));
}

void ZunVela::dlg_ajustes() {
    if (!alm)
        return;
    modal::ejecutar_y_soltar(new DlgAjustes(this, *alm, cfg, rutas_, opciones_.almacen.al_esperar,
                                            servicio_fallo(), servicio_estado()));
}

void ZunVela::dlg_exportar() {
    if (!alm || !alm->desbloqueado())
        return;
    modal::ejecutar_y_soltar(new DlgExportar(this, *alm));
}

void ZunVela::dlg_salud() {
    if (!alm)
        return;
    const QPointer<DlgSalud> d = new DlgSalud(this, *alm);
    modal::ejecutar_y_soltar(d);
    // The editor opens only once this dialog has returned, and not at all if a lock closed it meanwhile.
    const std::optional<EntradaBoveda> a_editar = d ? d->a_editar() : std::nullopt;
    if (a_editar && alm && alm->desbloqueado())
        dlg_entrada(*a_editar);
}

void ZunVela::dlg_usuarios() {
    if (!alm || !alm->desbloqueado() || !alm->es_admin())
        return;
    modal::ejecutar_y_soltar(new DlgUsuarios(this, *alm, servicio_fallo()));
}

void ZunVela::dlg_actividad() {
    if (!alm || !alm->desbloqueado() || !alm->es_admin())
        return;
    Actividad actividad;
    try {
        actividad = alm->actividad();
    } catch (const ErrorVisible& e) {
        _fallo(this, e);
        return;
    }
    modal::ejecutar_y_soltar(new DlgActividad(this, *alm, std::move(actividad)));
}

void ZunVela::dlg_alcance(QWidget* padre, const std::string& nombre) {
    if (!alm || !alm->desbloqueado() || !alm->es_admin())
        return;
    abrir_alcance(padre, *alm, nombre, servicio_fallo());
}

std::optional<QString> ZunVela::_pedir_password(QWidget* padre, const QString& titulo, bool nueva) {
    return pedir_password(padre, titulo, nueva);
}

Fallo ZunVela::servicio_fallo() {
    return [this](QWidget* padre, const ErrorVisible& e) {
        _fallo(padre, e);
    };
}

AvisoEstado ZunVela::servicio_estado() {
    return [this](const QString& texto) {
        estado(texto);
    };
}

} // namespace zunvela
