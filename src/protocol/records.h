// SPDX-License-Identifier: MIT
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

/// The records the desk writes to the central PC, as the bytes on the link.
namespace Records {

/// "li0", the state digit (1 started or resumed, 0 ended), the line index
/// digit (0 to 3), "00:00".
QByteArray lineStatus(int state, int line);
/// The initials unchanged, the call count in at least 3 digits, the average's
/// minutes in at least 2, ":" and its seconds in 2.
QByteArray callSummary(const QString &initials, qint64 count, qint64 averageMinutes, qint64 averageSeconds);

/// The bytes that @p text goes on the link as, one byte per character: ASCII
/// as is, up to U+00FF as its Latin-1 byte, any other character (a surrogate
/// pair counting as one) as '?'.
QByteArray toLinkBytes(QStringView text);

} // namespace Records
