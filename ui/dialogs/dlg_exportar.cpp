// Exporting the entries the user can see, in the clear: warned, with the master password asked again, and
// written readable by the user alone.

#include <QButtonGroup>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>

#include <string>

#include <openssl/crypto.h>

#include "store/exportar.hpp"
#include "ui/kit.hpp"
#include "ui/mensajes.hpp"
#include "ui/zunvela.hpp"

namespace zunvela {

// Lays out the dialog and leaves the work to the exportar lambda behind its button, which asks for
// the password, asks for a path, writes the file, logs the export and closes. With no vault, or a
// locked one, nothing opens.
void ZunVela::dlg_exportar() {
    if (!alm || !alm->desbloqueado())
        return;
    auto* d = new Dialogo(this, QStringLiteral("Exportar"), 500);
    d->setObjectName(QStringLiteral("dlg_exportar"));
    // Turns null if the dialog is destroyed while a nested prompt or exec() is running, so it is
    // tested again once they return.
    QPointer<Dialogo> guard(d);
    auto* col = new QVBoxLayout(d->cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLabel* aviso =
        etiqueta(d->cuerpo,
                 QStringLiteral("⚠ El archivo NO estará cifrado: quien lo consiga podrá leer todas "
                                "las contraseñas. Guárdalo en un lugar seguro y bórralo en cuanto "
                                "no lo necesites."),
                 F_N, C_WARN);
    aviso->setObjectName(QStringLiteral("lbl_aviso"));
    aviso->setWordWrap(true);
    col->addWidget(aviso);
    col->addSpacing(10);

    // Counted when the dialog opens, for the label only; the export fetches the entries again, and
    // its log line and final message count those.
    const std::size_t cuantas = alm->entradas_visibles().size();
    QLabel* lbl_cuantas = etiqueta(
        d->cuerpo, alm->es_admin()
                       ? QStringLiteral("Se exportarán las %1 entradas de la bóveda.").arg(cuantas)
                       : QStringLiteral("Se exportarán las %1 entradas que puedes ver.").arg(cuantas));
    lbl_cuantas->setObjectName(QStringLiteral("lbl_cuantas"));
    col->addWidget(lbl_cuantas, 0, Qt::AlignLeft);
    col->addSpacing(8);

    auto* csv = new QRadioButton(QStringLiteral("CSV (navegadores, hojas de cálculo y ZunVELA)"), d->cuerpo);
    csv->setObjectName(QStringLiteral("rad_csv"));
    auto* bitwarden =
        new QRadioButton(QStringLiteral("JSON de Bitwarden (para pasar a otro gestor)"), d->cuerpo);
    bitwarden->setObjectName(QStringLiteral("rad_bitwarden"));
    auto* grupo = new QButtonGroup(d);
    for (QRadioButton* r : {csv, bitwarden}) {
        r->setFont(fuente(F_N));
        grupo->addButton(r);
        col->addWidget(r, 0, Qt::AlignLeft);
    }
    // One of the two buttons starts checked, so bitwarden->isChecked() alone decides the format
    // later: false means CSV.
    csv->setChecked(true);

    const auto exportar = [this, guard, bitwarden] {
        if (!guard || !alm || !alm->desbloqueado())
            return;
        const std::optional<QString> pwd =
            _pedir_password(guard, QStringLiteral("Confirma tu contraseña maestra"), false);
        // An empty pwd means no password was given. The other tests are repeated because the vault
        // or the dialog may have changed while the prompt was open.
        if (!pwd || !guard || !alm || !alm->desbloqueado())
            return;
        std::string texto = pwd->toStdString();
        const bool valida = alm->confirmar_password(texto);
        // Wiped before the result is looked at, so this copy of the password is cleared whether it
        // was right or wrong.
        OPENSSL_cleanse(texto.data(), texto.size());
        if (!valida) {
            mensajes::aviso(guard, QStringLiteral("Contraseña incorrecta: no se ha exportado nada."));
            return;
        }
        const bool json = bitwarden->isChecked();
        std::string fecha = alm->hoy();
        std::erase(fecha, '-');
        const QString archivo = mensajes::guardar_archivo(
            guard,
            QStringLiteral("ZunVELA_exportacion_%1.%2")
                .arg(QString::fromStdString(fecha), json ? "json" : "csv"),
            json ? QStringLiteral("JSON de Bitwarden (*.json)") : QStringLiteral("CSV (*.csv)"),
            json ? QStringLiteral("json") : QStringLiteral("csv"));
        // An empty path means no file was chosen. Past this test nothing else prompts until the
        // file is written.
        if (archivo.isEmpty() || !guard || !alm || !alm->desbloqueado())
            return;
        // This one list is written, counted in the log and counted in the message, so the three
        // agree.
        const auto entradas = alm->entradas_visibles();
        // A failed write returns before anotar(), so no export is logged, and the dialog stays
        // open for another try.
        try {
            escribir_exportacion(mensajes::ruta_de(archivo), entradas,
                                 json ? FormatoExportacion::bitwarden_json : FormatoExportacion::csv);
        } catch (const ErrorVisible& e) {
            mensajes::error(guard, QString::fromUtf8(e.what()));
            return;
        }
        // The log keeps the number of entries, not their names or contents.
        alm->anotar({.tipo = std::string(tipo_evento::EXPORTACION),
                     .detalle = std::to_string(entradas.size()) + " entradas"});
        mensajes::informacion(guard,
                              QStringLiteral("%1 entradas exportadas sin cifrar.").arg(entradas.size()));
        if (guard)
            guard->accept();
    };

    col->addSpacing(14);
    QPushButton* b_exportar = boton(d->cuerpo, QStringLiteral("📤 Exportar…"), exportar, "solid");
    b_exportar->setObjectName(QStringLiteral("btn_exportar"));
    col->addWidget(b_exportar, 0, Qt::AlignLeft);

    d->exec();
    if (guard)
        guard->deleteLater();
}

} // namespace zunvela
