#include "db/Schema.h"

#include "db/Database.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

namespace tallicor::schema {

const QList<Table>& tables()
{
    static const QList<Table> all = {
        {QStringLiteral("System"), {QStringLiteral("PortNumber"), QStringLiteral("Registered Name"), QStringLiteral("New Install")}},
        {QStringLiteral("OutBound"),
         {QStringLiteral("Name"), QStringLiteral("Telepone Number"), QStringLiteral("LocalCall"),
          QStringLiteral("Contact Number"), QStringLiteral("Account ID"), QStringLiteral("Timed?")}},
        {QStringLiteral("OutBoundData"),
         {QStringLiteral("Name"), QStringLiteral("Start"), QStringLiteral("Finish"), QStringLiteral("Length"),
          QStringLiteral("TypeOfCall"), QStringLiteral("StartTime"), QStringLiteral("FinishTime"),
          QStringLiteral("LocalCall")}},
        {QStringLiteral("TypeOfCall"), {QStringLiteral("TypeOfCall")}},
    };
    return all;
}

namespace {

// Column types: texts keep what is typed; Yes/No and the port are integers; date-times and the
// length are doubles. Both LocalCall columns are MONEY: an amount is kept as a number (the
// contacts editor stores only what reads as an amount), and a text that is no number, such as
// one copied from a file of an older version, stays the text it was. Older files, whose
// OutBound.LocalCall is TEXT, keep working: every reader takes a stored amount by one rule.
const char* const kCreate[] = {
    "CREATE TABLE \"System\" (\"ID\" INTEGER PRIMARY KEY, \"PortNumber\" INTEGER, "
    "\"Registered Name\" TEXT, \"New Install\" INTEGER)",
    "CREATE TABLE \"OutBound\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Telepone Number\" TEXT, "
    "\"LocalCall\" MONEY, \"Contact Number\" TEXT, \"Account ID\" TEXT, \"Timed?\" INTEGER)",
    "CREATE INDEX \"OutBound by Name\" ON \"OutBound\" (\"Name\" COLLATE NOCASE)",
    "CREATE TABLE \"OutBoundData\" (\"ID\" INTEGER PRIMARY KEY, \"Name\" TEXT, \"Start\" REAL, "
    "\"Finish\" REAL, \"Length\" REAL, \"TypeOfCall\" TEXT, \"StartTime\" TEXT, \"FinishTime\" TEXT, "
    "\"LocalCall\" MONEY)",
    "CREATE INDEX \"OutBoundData by Start\" ON \"OutBoundData\" (\"Start\")",
    "CREATE TABLE \"TypeOfCall\" (\"ID\" INTEGER PRIMARY KEY, \"TypeOfCall\" TEXT)",
};

const char* const kCallTypes[] = {"Internet", "Fax", "E-mail", "Bulletin Board", "Business", "Personal"};

QString fail(const QString& path, const QString& what)
{
    const QFileInfo fi(path);
    return QStringLiteral("The call database \"%1\" in the folder \"%2\" cannot be used: %3")
        .arg(fi.fileName(), QDir::toNativeSeparators(fi.absolutePath()), what);
}

} // namespace

bool createDatabase(const QString& path, QString* error)
{
    if (QFileInfo::exists(path)) {
        *error = QStringLiteral("\"%1\" already exists; it was left as it is.").arg(path);
        return false;
    }
    const QString connection = QStringLiteral("tallicor-create-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open()) {
            *error = db.lastError().text();
            ok = false;
        } else {
            QSqlQuery q(db);
            auto run = [&](const QString& sql) {
                if (ok && !q.exec(sql)) {
                    *error = q.lastError().text();
                    ok = false;
                }
            };
            // WAL lets many readers and one writer, in this process and others, share the file.
            run(QStringLiteral("PRAGMA journal_mode=WAL"));
            run(QStringLiteral("BEGIN"));
            for (const char* sql : kCreate)
                run(QString::fromLatin1(sql));
            run(QStringLiteral("INSERT INTO \"System\" (\"PortNumber\", \"Registered Name\", \"New Install\") "
                               "VALUES (1, '', -1)"));
            for (const char* type : kCallTypes) {
                if (!ok)
                    break;
                q.prepare(QStringLiteral("INSERT INTO \"TypeOfCall\" (\"TypeOfCall\") VALUES (?)"));
                q.addBindValue(QString::fromLatin1(type));
                if (!q.exec()) {
                    *error = q.lastError().text();
                    ok = false;
                }
            }
            run(QStringLiteral("COMMIT"));
            q.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok) {
        QFile::remove(path);
        QFile::remove(path + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
    }
    return ok;
}

QString checkDatabase(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return fail(path, QStringLiteral("the file does not exist."));
    if (!fi.isFile())
        return fail(path, QStringLiteral("it is not a file."));
    if (!fi.isReadable())
        return fail(path, QStringLiteral("the file cannot be read."));
    if (!fi.isWritable())
        return fail(path, QStringLiteral("the file is read-only, so no call could be logged."));
    const QFileInfo folder(fi.absolutePath());
    if (!folder.isWritable())
        return fail(path, QStringLiteral("its folder is read-only, so no call could be logged."));

    const QString connection = QStringLiteral("tallicor-check-") + QUuid::createUuid().toString(QUuid::Id128);
    QString problem;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            problem = QStringLiteral("it cannot be opened (%1).").arg(db.lastError().text());
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
                problem = QStringLiteral("it is not a call database (%1).").arg(q.lastError().text());
            }
            for (const Table& t : tables()) {
                if (!problem.isEmpty())
                    break;
                const QStringList actual = Database::fieldNames(db, t.name);
                if (actual.isEmpty()) {
                    problem = QStringLiteral("the table \"%1\" is missing.").arg(t.name);
                    break;
                }
                for (const QString& f : t.fields) {
                    if (!actual.contains(f, Qt::CaseInsensitive)) {
                        problem = QStringLiteral("the table \"%1\" has no field \"%2\".").arg(t.name, f);
                        break;
                    }
                }
            }
            if (problem.isEmpty()) {
                if (!q.exec(QStringLiteral("SELECT 1 FROM \"System\" LIMIT 1")) || !q.next())
                    problem = QStringLiteral("the table \"System\" holds no settings row.");
            }
            q.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return problem.isEmpty() ? QString() : fail(path, problem);
}

} // namespace tallicor::schema
