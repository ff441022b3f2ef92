#include "ui/dialogs/dlg_exportar.hpp"

#include <QButtonGroup>
#include <QPointer>
#include <QVBoxLayout>

#include <string>

#include <openssl/crypto.h>

#include "store/exportar.hpp"
#include "ui/carpeta_guardar.hpp"
#include "ui/dialogs/dlg_password.hpp"
#include "ui/mensajes.hpp"

namespace zunvela {

DlgExportar::DlgExportar(QWidget* padre, Almacen& alm)
    : Dialogo(padre, QStringLiteral("Exportar"), 500)
    , alm_(alm) {
    setObjectName(QStringLiteral("dlg_exportar"));
    auto* col = new QVBoxLayout(cuerpo);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    QLabel* aviso =
        etiqueta(cuerpo,
                 QStringLiteral("⚠ El archivo NO estará cifrado: quien lo consiga podrá leer todas "
                                "las contraseñas. Guárdalo en un lugar seguro y bórralo en cuanto "
                                "no lo necesites."),
                 F_N, C_WARN);
    aviso->setObjectName(QStringLiteral("lbl_aviso"));
    aviso->setWordWrap(true);
    col->addWidget(aviso);
    col->addSpacing(10);

    const std::size_t n = alm_.entradas_visibles().size();
    const QString que =
        n == 1 ? (alm_.es_admin() ? QStringLiteral("Se exportará la única entrada de la bóveda.")
                                  : QStringLiteral("Se exportará la única entrada que puedes ver."))
        : alm_.es_admin() ? QStringLiteral("Se exportarán las %1 entradas de la bóveda.").arg(n)
                          : QStringLiteral("Se exportarán las %1 entradas que puedes ver.").arg(n);
    QLabel* lbl_cuantas = etiqueta(cuerpo, que);
    lbl_cuantas->setObjectName(QStringLiteral("lbl_cuantas"));
    col->addWidget(lbl_cuantas, 0, Qt::AlignLeft);
    col->addSpacing(8);

    // The purpose first: what fits another manager (every value exact) breaks a spreadsheet, and back.
    const auto titulo = [&](const QString& texto) {
        col->addWidget(etiqueta(cuerpo, texto, F_PEQ, C_ACERO), 0, Qt::AlignLeft);
    };
    auto* grupo = new QButtonGroup(this);
    const auto opcion = [&](const char* nombre, const QString& texto) {
        auto* r = new QRadioButton(texto, cuerpo);
        r->setObjectName(QString::fromLatin1(nombre));
        r->setFont(fuente(F_N));
        grupo->addButton(r);
        col->addWidget(r, 0, Qt::AlignLeft);
        return r;
    };
    titulo(QStringLiteral("Para otro gestor de contraseñas (cada valor tal cual):"));
    QRadioButton* csv = opcion("rad_csv", QStringLiteral("CSV (navegadores, otros gestores y ZunVELA)"));
    bitwarden_ = opcion("rad_bitwarden", QStringLiteral("JSON de Bitwarden"));
    col->addSpacing(6);
    titulo(QStringLiteral("Para una hoja de cálculo (Excel, LibreOffice):"));
    hoja_ = opcion("rad_hoja", QStringLiteral("CSV con punto y coma, sin fórmulas activas"));
    csv->setChecked(true);

    col->addSpacing(10);
    QLabel* acceso = etiqueta(cuerpo,
                              QStringLiteral("Quién puede ver cada entrada no se exporta: si el archivo se "
                                             "vuelve a importar, sus entradas quedarán abiertas a todos."),
                              F_PEQ, C_ACERO);
    acceso->setObjectName(QStringLiteral("lbl_acceso"));
    acceso->setWordWrap(true);
    col->addWidget(acceso);
    col->addSpacing(14);
    QPushButton* b_exportar = boton(
        cuerpo, QStringLiteral("📤 Exportar…"), [this] { exportar(); }, "solid");
    b_exportar->setObjectName(QStringLiteral("btn_exportar"));
    col->addWidget(b_exportar, 0, Qt::AlignLeft);
}

void DlgExportar::exportar() {
    const QPointer<DlgExportar> vivo(this);
    if (!alm_.desbloqueado())
        return;
    const std::optional<QString> pwd =
        pedir_password(this, QStringLiteral("Confirma tu contraseña maestra"), false);
    if (!pwd || !vivo || !alm_.desbloqueado())
        return;
    std::string texto = pwd->toStdString();
    const bool valida = alm_.confirmar_password(texto);
    OPENSSL_cleanse(texto.data(), texto.size());
    if (!valida) {
        mensajes::aviso(this, QStringLiteral("Contraseña incorrecta: no se ha exportado nada."));
        return;
    }
    const bool json = bitwarden_->isChecked();
    const FormatoExportacion formato = json                 ? FormatoExportacion::bitwarden_json
                                       : hoja_->isChecked() ? FormatoExportacion::hoja_calculo
                                                            : FormatoExportacion::csv;
    std::string fecha = alm_.hoy();
    std::erase(fecha, '-');
    const QString nombre =
        QStringLiteral("ZunVELA_exportacion_%1.%2").arg(QString::fromStdString(fecha), json ? "json" : "csv");
    const QString archivo = mensajes::guardar_archivo(this, ruta_para_guardar(nombre, alm_.rutas()),
                                                      json ? QStringLiteral("JSON de Bitwarden (*.json)")
                                                           : QStringLiteral("CSV (*.csv)"),
                                                      json ? QStringLiteral("json") : QStringLiteral("csv"));
    if (archivo.isEmpty() || !vivo || !alm_.desbloqueado())
        return;
    const auto entradas = alm_.entradas_visibles();
    try {
        escribir_exportacion(mensajes::ruta_de(archivo), entradas, formato);
    } catch (const ErrorVisible& e) {
        mensajes::error(this, QString::fromUtf8(e.what()));
        return;
    }
    const QString exportadas =
        cuantas(entradas.size(), QStringLiteral("entrada"), QStringLiteral("entradas"));
    const QString como = json                                 ? QStringLiteral(", JSON de Bitwarden")
                         : formato == FormatoExportacion::csv ? QStringLiteral(", CSV")
                                                              : QStringLiteral(", CSV para hoja de cálculo");
    alm_.anotar(
        {.tipo = std::string(tipo_evento::EXPORTACION), .detalle = (exportadas + como).toStdString()});
    mensajes::informacion(this, QStringLiteral("%1 sin cifrar.")
                                    .arg(entradas.size() == 1 ? QStringLiteral("1 entrada exportada")
                                                              : exportadas + QStringLiteral(" exportadas")));
    if (vivo)
        accept();
}

} // namespace zunvela
