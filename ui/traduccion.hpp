#pragma once
// Qt's own texts (file dialogs, an input's context menu, standard buttons) in Spanish, like the program's.

class QCoreApplication;

namespace zunvela {

// Installs Qt's Spanish catalogue; false when the system does not have it (the texts stay English).
bool traducir_qt(QCoreApplication& app);

} // namespace zunvela
