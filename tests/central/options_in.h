// SPDX-License-Identifier: MIT
#pragma once

#include "central_options.h"

#include <QTemporaryDir>

/// orlavid-central in a test's process: on 127.0.0.1 at ports the system
/// chooses, with its SQLite database and spool in @p dir.
inline CentralOptions optionsIn(const QTemporaryDir &dir)
{
    CentralOptions options;
    options.listenAddress = QHostAddress::LocalHost;
    options.listenPort = 0;
    options.httpPort = 0;
    options.database = dir.filePath(QStringLiteral("central.sqlite"));
    options.stateDirectory = dir.path();
    return options;
}
