#include "ui/traduccion.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zunvela {

bool traducir_qt(QCoreApplication& app) {
    auto* t = new QTranslator(&app);
    // Always Spanish, whatever the session's language: every other text of the program is.
    if (!t->load(QLocale(QLocale::Spanish, QLocale::Spain), QStringLiteral("qtbase"), QStringLiteral("_"),
                 QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete t;
        return false;
    }
    return QCoreApplication::installTranslator(t);
}

} // namespace zunvela
