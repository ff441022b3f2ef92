#include "ui/lector_qr.hpp"

// zxing-cpp 1.4 gives its results' text as UTF-8 only with this; without it, every include says so.
#define ZX_USE_UTF8
#include <ZXing/ReadBarcode.h>

namespace zunvela {

std::optional<std::string> leer_qr(const QImage& imagen) {
    if (imagen.isNull())
        return std::nullopt;
    const QImage gris = imagen.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView vista(gris.constBits(), gris.width(), gris.height(), ZXing::ImageFormat::Lum,
                                 static_cast<int>(gris.bytesPerLine()));
    ZXing::DecodeHints pistas;
    pistas.setFormats(ZXing::BarcodeFormat::QRCode);
    pistas.setTryHarder(true);
    const ZXing::Result r = ZXing::ReadBarcode(vista, pistas);
    if (!r.isValid())
        return std::nullopt;
    return r.text();
}

} // namespace zunvela
