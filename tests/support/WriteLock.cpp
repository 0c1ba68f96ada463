/*
 * Takes SQLite's write lock through a uniquely named connection and gives it up by rolling back,
 * so the database is busy for others but its data stays unchanged.
 */
#include "support/WriteLock.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtDebug>

WriteLock::WriteLock(const QString& path)
    : m_connection(QStringLiteral("other program ") + QUuid::createUuid().toString(QUuid::Id128))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    m_held = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    if (!m_held)
        qWarning() << "WriteLock:" << db.lastError().text();
}

WriteLock::~WriteLock()
{
    // The QSqlDatabase handle in release() is gone before removeDatabase, as Qt requires.
    release();
    QSqlDatabase::removeDatabase(m_connection);
}

void WriteLock::release()
{
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isOpen()) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
    }
    m_held = false;
}
