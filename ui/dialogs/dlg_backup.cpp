#include <QFile>
#include <QPointer>
#include <QVBoxLayout>

#include <filesystem>
#include <string>

#include "store/copia.hpp"
#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/modal.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

namespace {

const QString FILTRO = QStringLiteral("Copia ZunVELA (*.zip)");

QString q(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

void ZunVela::dlg_backup() {
    auto* d = new Dialogo(this, QStringLiteral("Copia de seguridad"), 500);
    QPointer<Dialogo> guard(d);
    auto* col = new QVBoxLayout(d->cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLabel* explicacion =
        etiqueta(d->cuerpo, QStringLiteral("La copia incluye la bóveda cifrada y los usuarios. Sin las\n"
                                           "contraseñas maestras, el archivo es ilegible: puedes guardarlo\n"
                                           "en un USB o en la nube con tranquilidad."));
    explicacion->setObjectName(QStringLiteral("lbl_explicacion"));
    col->addWidget(explicacion, 0, Qt::AlignLeft);
    col->addSpacing(12);

    const auto crear = [this, guard] {
        if (!guard || !alm)
            return;
        std::string fecha = alm->hoy();
        std::erase(fecha, '-');
        const QString archivo = mensajes::guardar_archivo(
            guard, QString::fromStdString(nombre_copia_sugerido(fecha)), FILTRO, QStringLiteral("zip"));
        if (archivo.isEmpty() || !guard)
            return;
        const std::filesystem::path destino = mensajes::ruta_de(archivo);
        try {
            crear_copia(rutas_, destino);
        } catch (const ErrorVisible& e) {
            mensajes::error(guard, q(e.what()));
            return;
        }
        if (alm)
            alm->anotar(
                {.tipo = std::string(tipo_evento::COPIA_CREADA), .detalle = destino.filename().string()});
        mensajes::informacion(guard, QStringLiteral("Copia creada correctamente."));
    };

    // Set once files on disk have been replaced: the store must then be rebuilt over them, even if a lock
    // closed the dialog meanwhile.
    bool restaurada = false;
    const auto restaurar = [this, guard, &restaurada] {
        if (!guard)
            return;
        const QString archivo = mensajes::abrir_archivo(guard, FILTRO);
        if (archivo.isEmpty() || !guard)
            return;
        if (!mensajes::pregunta(guard,
                                QStringLiteral("Restaurar SUSTITUIRÁ los datos actuales por los de la "
                                               "copia.\n¿Continuar?"),
                                mensajes::Defecto::no))
            return;
        // A lock while the question was open ends the action: nobody is left to confirm it.
        if (!guard || !alm || !alm->desbloqueado())
            return;
        std::optional<std::filesystem::path> anteriores;
        const std::filesystem::path origen = mensajes::ruta_de(archivo);
        try {
            anteriores = restaurar_copia(rutas_, origen, alm->reloj(), opciones_.almacen.al_esperar);
        } catch (const ErrorRestauracionParcial& e) {
            restaurada = true;
            mensajes::error(guard, q(e.what()));
            if (guard)
                guard->accept();
            return;
        } catch (const ErrorVisible& e) {
            mensajes::error(guard, q(e.what()));
            return;
        }
        restaurada = true;
        // Still under the key of the vault that was replaced: readable on as long as the copy came from this
        // same vault.
        alm->anotar(
            {.tipo = std::string(tipo_evento::COPIA_RESTAURADA), .detalle = origen.filename().string()});
        QString texto = QStringLiteral("Copia restaurada. La aplicación se bloqueará;\n"
                                       "entra con las credenciales de la copia.");
        // The replaced files are not lost; the user should know where they are.
        if (anteriores)
            texto += QStringLiteral("\n\nLos datos anteriores se guardaron en «%1».")
                         .arg(QString::fromStdString(anteriores->filename().string()));
        mensajes::informacion(guard, texto);
        if (guard)
            guard->accept();
    };

    QPushButton* b_crear = boton(d->cuerpo, QStringLiteral("💾 Crear copia de seguridad…"), crear, "solid");
    b_crear->setObjectName(QStringLiteral("btn_crear_copia"));
    col->addSpacing(4);
    col->addWidget(b_crear);
    col->addSpacing(4);

    QPushButton* b_restaurar =
        boton(d->cuerpo, QStringLiteral("📂 Restaurar desde copia…"), restaurar, "ghost");
    b_restaurar->setObjectName(QStringLiteral("btn_restaurar"));
    col->addSpacing(4);
    col->addWidget(b_restaurar);
    col->addSpacing(4);

    col->addSpacing(10);
    QLabel* pista = etiqueta(
        d->cuerpo,
        QStringLiteral("Para cambiar de PC: instala ZunVELA en el equipo nuevo y restaura tu copia."), F_PEQ,
        C_ACERO);
    pista->setObjectName(QStringLiteral("lbl_pista"));
    col->addWidget(pista, 0, Qt::AlignLeft);

    modal::ejecutar(d);
    if (guard)
        guard->deleteLater();
    if (restaurada)
        _reemplazar_almacen();
}

} // namespace zunvela
