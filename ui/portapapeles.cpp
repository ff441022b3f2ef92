#include "ui/portapapeles.hpp"

#include <QApplication>
#include <QClipboard>
#include <QCryptographicHash>
#include <QMimeData>

#include <string>
#include <utility>

#include "store/almacen.hpp"

namespace zunvela {

namespace {

QByteArray huella_texto(const QString& texto) {
    return QCryptographicHash::hash(texto.toUtf8(), QCryptographicHash::Sha256);
}

QMimeData* datos_secretos(const QString& texto) {
    auto* mime = new QMimeData;
    mime->setText(texto);
    // Clipboard managers and histories leave out what is marked as secret.
#if defined(Q_OS_WIN)
    const QByteArray cero(4, '\0');
    mime->setData(QStringLiteral("ExcludeClipboardContentFromMonitorProcessing"), cero);
    mime->setData(QStringLiteral("CanIncludeInClipboardHistory"), cero);
    mime->setData(QStringLiteral("CanUploadToCloudClipboard"), cero);
#elif defined(Q_OS_MACOS)
    mime->setData(QStringLiteral("application/x-nspasteboard-concealed-type"), QByteArray());
#else
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
#endif
    return mime;
}

} // namespace

Portapapeles::Portapapeles(Programador programar, std::function<int()> segundos,
                           std::function<void(const QString&)> estado)
    : programar_(std::move(programar))
    , segundos_(std::move(segundos))
    , estado_(std::move(estado)) {}

void Portapapeles::copiar(const QString& texto, const QString& aviso) {
    QApplication::clipboard()->setMimeData(datos_secretos(texto));
    huella_ = huella_texto(texto);
    const std::uint64_t turno = ++turno_;
    const int seg = segundos_();
    estado_(QStringLiteral("%1 · el portapapeles se borrará en %2 s").arg(aviso).arg(seg));
    programar_(seg * 1000, [this, turno] {
        if (turno_ != turno)
            return;
        QApplication::clipboard()->clear();
        estado_(QStringLiteral("Portapapeles borrado"));
    });
}

void Portapapeles::copiar_anotado(const QString& texto, const QString& aviso, Almacen& alm, Evento copia) {
    copiar(texto, aviso);
    if (copia.tipo.empty())
        copia.tipo = std::string(tipo_evento::PASSWORD_COPIADA);
    alm.anotar_pronto(std::move(copia));
}

void Portapapeles::retirar() {
    if (!huella_.isEmpty() && huella_texto(QApplication::clipboard()->text()) == huella_)
        QApplication::clipboard()->clear();
    huella_.clear();
}

} // namespace zunvela
