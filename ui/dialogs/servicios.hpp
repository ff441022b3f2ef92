#pragma once
// What the window lends its dialogs, one service at a time.

#include <QString>
#include <QWidget>

#include <functional>

#include "store/errores.hpp"

namespace zunvela {

// A failed change reported over `padre`; a vault that is no longer this session's locks the window instead.
using Fallo = std::function<void(QWidget* padre, const ErrorVisible& e)>;
// A message on the window's status line.
using AvisoEstado = std::function<void(const QString& texto)>;

} // namespace zunvela
