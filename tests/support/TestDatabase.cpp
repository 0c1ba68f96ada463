/*
 * Makes the call database a test works on, makes its folder the current directory, and runs SQL on
 * the file directly. Each query goes through withDb, which opens a connection of its own and drops
 * it before returning, so results are copied out as plain values first. An SQL error gives a
 * warning and a false or empty result.
 */
#include "support/TestDatabase.h"

#include "db/Schema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <QtTest>

TestDatabase::TestDatabase(const QString& folder)
    : m_folder(folder)
{
    m_previousCurrent = QDir::currentPath();
    QString error;
    m_ok = (!m_folder.isEmpty() || m_dir.isValid()) && tallicor::schema::createDatabase(path(), &error);
    if (!m_ok)
        qWarning("TestDatabase: %s", qPrintable(error));
    QDir::setCurrent(dir());
}

TestDatabase::~TestDatabase()
{
    // Runs before the members are destroyed, so the process has left m_dir by the time
    // QTemporaryDir deletes it.
    QDir::setCurrent(m_previousCurrent);
}

QString TestDatabase::path() const
{
    return QDir(dir()).filePath(tallicor::schema::kDatabaseFile);
}

namespace {

template <typename F>
auto withDb(const QString& path, F&& f)
{
    const QString name = QStringLiteral("test-") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    db.open();
    auto result = f(db);
    db.close();
    // removeDatabase warns of a connection still in use while a handle to it exists, so db lets go
    // first; f's queries are already gone, being local to it.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

bool TestDatabase::exec(const QString& sql, const QVariantList& values) const
{
    return withDb(path(), [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        const bool ok = q.exec();
        if (!ok)
            qWarning("TestDatabase::exec: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        return ok;
    });
}

QVariant TestDatabase::scalar(const QString& sql, const QVariantList& values) const
{
    return withDb(path(), [&](QSqlDatabase& db) {
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning("TestDatabase::scalar: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            // The same invalid value as for no row; only the warning tells them apart.
            return QVariant();
        }
        return q.next() ? q.value(0) : QVariant();
    });
}

QList<QVariantMap> TestDatabase::rows(const QString& sql, const QVariantList& values) const
{
    return withDb(path(), [&](QSqlDatabase& db) {
        QList<QVariantMap> out;
        QSqlQuery q(db);
        q.prepare(sql);
        for (const QVariant& v : values)
            q.addBindValue(v);
        if (!q.exec()) {
            qWarning("TestDatabase::rows: %s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
            return out;
        }
        while (q.next()) {
            QVariantMap row;
            const QSqlRecord r = q.record();
            // Columns sharing a name collapse to the last one: SELECT 1 AS a, 2 AS a gives {a: 2}.
            for (int i = 0; i < r.count(); ++i)
                row.insert(r.fieldName(i), q.value(i));
            out.append(row);
        }
        return out;
    });
}

bool TestDatabase::addContact(const QString& name, const QVariant& localCall, const QVariant& timed,
                              const QVariant& phone) const
{
    // The ? inside the quoted "Timed?" is part of the column's name, so four placeholders meet
    // four values.
    return exec(QStringLiteral("INSERT INTO OutBound (Name, LocalCall, \"Timed?\", \"Telepone Number\") VALUES (?, ?, ?, ?)"),
                {name, localCall, timed, phone});
}
