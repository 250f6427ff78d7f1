// SPDX-License-Identifier: MIT
#include "translations.h"

#include "desk_settings.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

bool install(const QString &name, const QString &folder)
{
    auto *translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(name, folder) || !QCoreApplication::installTranslator(translator)) {
        qCWarning(lcSettings) << "no translation" << name << "in" << folder;
        delete translator;
        return false;
    }
    qCInfo(lcSettings) << "translation" << translator->filePath();
    return true;
}

} // namespace

bool installTranslations(const QString &language)
{
    bool ok = true;
    // Qt's own texts are written in English; other languages come from
    // Debian's qt6-translations-l10n.
    if (language != QLatin1String("en"))
        ok =
            install(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    // The program's texts are written in Dutch: only other languages need a file.
    if (language != QLatin1String("nl"))
        ok = install(QStringLiteral("orlavid_") + language, QStringLiteral(":/i18n")) && ok;
    return ok;
}
