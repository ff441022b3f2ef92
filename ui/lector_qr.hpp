#pragma once
// QR codes read from a picture: a screenshot of a service's set-up page, or an image copied to the clipboard.

#include <QImage>

#include <optional>
#include <string>

namespace zunvela {

// The text of the first QR code in `imagen`; absent when it holds none that can be read.
std::optional<std::string> leer_qr(const QImage& imagen);

} // namespace zunvela
