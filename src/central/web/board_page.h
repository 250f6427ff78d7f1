// SPDX-License-Identifier: MIT
#pragma once

#include <QString>
#include <QStringList>

class QHttpServerRequest;
class QHttpServerResponse;

/// The board's page, script and style, served from the program itself.
namespace BoardPage {
/// The paths the page is made of.
const QStringList &paths();
/// The answer for one of paths(). The page opened with ?token= is sent on to
/// the same address without it: the cookie carries the token from then on.
QHttpServerResponse answer(const QHttpServerRequest &request);
} // namespace BoardPage
