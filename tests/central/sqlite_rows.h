// SPDX-License-Identifier: MIT
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

/// The first column of each row that @p sql (one placeholder, bound to @p value)
/// gives in the SQLite file at @p path; empty when it cannot be read.
inline QVariantList sqliteRows(const QString &path, const QString &sql, const QVariant &value)
{
    QVariantList rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-read"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            query.prepare(sql);
            query.addBindValue(value);
            if (query.exec()) {
                while (query.next())
                    rows << query.value(0);
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-read"));
    return rows;
}
