// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

/// Puts the interface in @p language, "nl" or "en": the program's own texts
/// (written in Dutch, with an English translation built in) and Qt's own, so
/// the buttons of its dialogs speak the same language. Call once, after the
/// application object exists. Returns false when a translation could not be
/// loaded; the texts then stay as written.
bool installTranslations(const QString &language);
