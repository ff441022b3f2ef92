#include "ui/mensajes.hpp"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace zunvela::mensajes {

namespace {

Prueba* prueba_ = nullptr;

const QString TITULO = QStringLiteral("ZunVELA");

// In test mode: records the call and says so.
bool anotar(Tipo tipo, QWidget* padre, const QString& texto) {
    if (!prueba_)
        return false;
    prueba_->llamadas.push_back({tipo, texto, padre});
    return true;
}

QString siguiente_archivo() {
    if (prueba_->archivos.empty())
        return {};
    QString archivo = prueba_->archivos.front();
    prueba_->archivos.pop_front();
    return archivo;
}

void caja(QMessageBox::Icon icono, QWidget* padre, const QString& texto) {
    QMessageBox caja(icono, TITULO, texto, QMessageBox::NoButton, padre);
    caja.setTextFormat(Qt::PlainText); // texts carry entry and user names
    QPushButton* aceptar = caja.addButton(QStringLiteral("Aceptar"), QMessageBox::AcceptRole);
    caja.setDefaultButton(aceptar);
    caja.setEscapeButton(aceptar);
    caja.exec();
}

} // namespace

std::filesystem::path ruta_de(const QString& archivo) {
#ifdef Q_OS_WIN
    return std::filesystem::path(archivo.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(archivo).toStdString());
#endif
}

void activar_prueba(Prueba* prueba) {
    prueba_ = prueba;
}

void aviso(QWidget* padre, const QString& texto) {
    if (!anotar(Tipo::aviso, padre, texto))
        caja(QMessageBox::Warning, padre, texto);
}

void informacion(QWidget* padre, const QString& texto) {
    if (!anotar(Tipo::informacion, padre, texto))
        caja(QMessageBox::Information, padre, texto);
}

void error(QWidget* padre, const QString& texto) {
    if (!anotar(Tipo::error, padre, texto))
        caja(QMessageBox::Critical, padre, texto);
}

bool pregunta(QWidget* padre, const QString& texto, Defecto defecto) {
    if (anotar(Tipo::pregunta, padre, texto)) {
        prueba_->llamadas.back().defecto = defecto;
        if (prueba_->respuestas.empty())
            return false;
        const bool si = prueba_->respuestas.front();
        prueba_->respuestas.pop_front();
        return si;
    }
    QMessageBox caja(QMessageBox::Question, TITULO, texto, QMessageBox::NoButton, padre);
    caja.setTextFormat(Qt::PlainText);
    QPushButton* si = caja.addButton(QStringLiteral("Sí"), QMessageBox::YesRole);
    QPushButton* no = caja.addButton(QStringLiteral("No"), QMessageBox::NoRole);
    caja.setDefaultButton(defecto == Defecto::no ? no : si);
    caja.setEscapeButton(no);
    caja.exec();
    return caja.clickedButton() == si;
}

QString abrir_archivo(QWidget* padre, const QString& filtro) {
    if (anotar(Tipo::abrir, padre, filtro))
        return siguiente_archivo();
    return QFileDialog::getOpenFileName(padre, QString(), QString(), filtro);
}

QString guardar_archivo(QWidget* padre, const QString& sugerido, const QString& filtro,
                        const QString& extension) {
    if (anotar(Tipo::guardar, padre, sugerido))
        return siguiente_archivo();
    QFileDialog dialogo(padre, QString(), QString(), filtro);
    dialogo.setAcceptMode(QFileDialog::AcceptSave);
    dialogo.setFileMode(QFileDialog::AnyFile);
    dialogo.setDefaultSuffix(extension.startsWith(QLatin1Char('.')) ? extension.mid(1) : extension);
    dialogo.selectFile(sugerido);
    if (dialogo.exec() != QDialog::Accepted || dialogo.selectedFiles().isEmpty())
        return {};
    return dialogo.selectedFiles().constFirst();
}

} // namespace zunvela::mensajes
