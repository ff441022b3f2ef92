#include "ui/dialogs/dlg_backup.hpp"

#include <QFile>
#include <QPointer>
#include <QVBoxLayout>

#include <filesystem>
#include <string>

#include "store/copia.hpp"
#include "ui/mensajes.hpp"

namespace zunvela {

namespace {

const QString FILTRO = QStringLiteral("Copia ZunVELA (*.zip)");

QString q(const char* s) {
    return QString::fromUtf8(s);
}

} // namespace

DlgBackup::DlgBackup(QWidget* padre, Almacen& alm, const Rutas& rutas, AlEsperar al_esperar)
    : Dialogo(padre, QStringLiteral("Copia de seguridad"), 500)
    , alm_(alm)
    , rutas_(rutas)
    , al_esperar_(std::move(al_esperar)) {
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLabel* explicacion =
        etiqueta(cuerpo, QStringLiteral("La copia incluye la bóveda cifrada y los usuarios. Sin las\n"
                                        "contraseñas maestras, el archivo es ilegible: puedes guardarlo\n"
                                        "en un USB o en la nube con tranquilidad."));
    explicacion->setObjectName(QStringLiteral("lbl_explicacion"));
    col->addWidget(explicacion, 0, Qt::AlignLeft);
    col->addSpacing(12);

    QPushButton* b_crear = boton(
        cuerpo, QStringLiteral("💾 Crear copia de seguridad…"), [this] { crear(); }, "solid");
    b_crear->setObjectName(QStringLiteral("btn_crear_copia"));
    col->addSpacing(4);
    col->addWidget(b_crear);
    col->addSpacing(4);

    QPushButton* b_restaurar = boton(
        cuerpo, QStringLiteral("📂 Restaurar desde copia…"), [this] { restaurar(); }, "ghost");
    b_restaurar->setObjectName(QStringLiteral("btn_restaurar"));
    col->addSpacing(4);
    col->addWidget(b_restaurar);
    col->addSpacing(4);

    col->addSpacing(10);
    QLabel* pista = etiqueta(
        cuerpo, QStringLiteral("Para cambiar de PC: instala ZunVELA en el equipo nuevo y restaura tu copia."),
        F_PEQ, C_ACERO);
    pista->setObjectName(QStringLiteral("lbl_pista"));
    col->addWidget(pista, 0, Qt::AlignLeft);
}

void DlgBackup::crear() {
    const QPointer<DlgBackup> vivo(this);
    std::string fecha = alm_.hoy();
    std::erase(fecha, '-');
    const QString archivo = mensajes::guardar_archivo(
        this, QString::fromStdString(nombre_copia_sugerido(fecha)), FILTRO, QStringLiteral("zip"));
    if (archivo.isEmpty() || !vivo)
        return;
    const std::filesystem::path destino = mensajes::ruta_de(archivo);
    try {
        crear_copia(rutas_, destino);
    } catch (const ErrorVisible& e) {
        mensajes::error(this, q(e.what()));
        return;
    }
    alm_.anotar({.tipo = std::string(tipo_evento::COPIA_CREADA), .detalle = destino.filename().string()});
    mensajes::informacion(this, QStringLiteral("Copia creada correctamente."));
}

void DlgBackup::restaurar() {
    const QPointer<DlgBackup> vivo(this);
    const QString archivo = mensajes::abrir_archivo(this, FILTRO);
    if (archivo.isEmpty() || !vivo)
        return;
    if (!mensajes::pregunta(this,
                            QStringLiteral("Restaurar SUSTITUIRÁ los datos actuales por los de la "
                                           "copia.\n¿Continuar?"),
                            mensajes::Defecto::no))
        return;
    // A lock while the question was open ends the action: nobody is left to confirm it.
    if (!vivo || !alm_.desbloqueado())
        return;
    std::optional<std::filesystem::path> anteriores;
    const std::filesystem::path origen = mensajes::ruta_de(archivo);
    try {
        anteriores = restaurar_copia(rutas_, origen, alm_.reloj(), al_esperar_);
    } catch (const ErrorRestauracionParcial& e) {
        restaurada_ = true;
        mensajes::error(this, q(e.what()));
        if (vivo)
            accept();
        return;
    } catch (const ErrorVisible& e) {
        mensajes::error(this, q(e.what()));
        return;
    }
    restaurada_ = true;
    // Still under the key of the vault that was replaced: readable on as long as the copy came from this
    // same vault.
    alm_.anotar({.tipo = std::string(tipo_evento::COPIA_RESTAURADA), .detalle = origen.filename().string()});
    QString texto = QStringLiteral("Copia restaurada. La aplicación se bloqueará;\n"
                                   "entra con las credenciales de la copia.");
    // The replaced files are not lost; the user should know where they are.
    if (anteriores)
        texto += QStringLiteral("\n\nLos datos anteriores se guardaron en «%1».")
                     .arg(QString::fromStdString(anteriores->filename().string()));
    mensajes::informacion(this, texto);
    if (vivo)
        accept();
}

} // namespace zunvela
