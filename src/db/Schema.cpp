#include "db/Schema.h"

#include "db/Database.h"
#include "db/EngineError.h"
#include "db/SchemaNames.h"
#include "db/SchemaUpgrade.h"
#include "db/TariffStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>
#include <sqlite3.h>

namespace tallicor::schema {

const QList<Table>& tables()
{
    using namespace field;
    static const QList<Table> all = {
        {table::System, {PortNumber, RegisteredName, NewInstall}},
        {table::OutBound, {Name, TelephoneNumber, LocalCall, ContactNumber, AccountId, Timed}},
        {table::OutBoundData, {Name, Start, Finish, Length, TypeOfCall, StartTime, FinishTime, LocalCall}},
        {table::TypeOfCall, {TypeOfCall}},
    };
    return all;
}

namespace {

// Column types: texts keep what is typed; Yes/No and the port are integers; date-times and the
// length are doubles. Both LocalCall columns are MONEY: an amount is kept as a number (the
// contacts editor stores only what reads as an amount), and a text that is no number, such as
// one copied from a file of an older version, stays the text it was. Older files, whose
// OutBound.LocalCall is TEXT, keep working: every reader takes a stored amount by one rule.
QStringList createStatements()
{
    using namespace field;
    const auto q = [](const QString& name) { return Database::quoteName(name); };
    const QString id = q(Id) + QStringLiteral(" INTEGER PRIMARY KEY");
    return QStringList{
        QStringLiteral("CREATE TABLE %1 (%2, %3 INTEGER, %4 TEXT, %5 INTEGER)")
            .arg(q(table::System), id, q(PortNumber), q(RegisteredName), q(NewInstall)),
        QStringLiteral("CREATE TABLE %1 (%2, %3 TEXT, %4 TEXT, %5 MONEY, %6 TEXT, %7 TEXT, %8 INTEGER)")
            .arg(q(table::OutBound), id, q(Name), q(TelephoneNumber), q(LocalCall), q(ContactNumber), q(AccountId),
                 q(Timed)),
        QStringLiteral("CREATE INDEX %1 ON %2 (%3 COLLATE NOCASE)")
            .arg(q(table::OutBound + QLatin1String(" by Name")), q(table::OutBound), q(Name)),
        QStringLiteral("CREATE TABLE %1 (%2, %3 TEXT, %4 REAL, %5 REAL, %6 REAL, %7 TEXT, %8 TEXT, %9 TEXT, %10 MONEY)")
            .arg(q(table::OutBoundData), id, q(Name), q(Start), q(Finish), q(Length), q(TypeOfCall), q(StartTime),
                 q(FinishTime))
            .arg(q(LocalCall)),
        startIndexStatement(),
        QStringLiteral("CREATE TABLE %1 (%2, %3 TEXT)").arg(q(table::TypeOfCall), id, q(TypeOfCall)),
    } + reportIndexStatements();
}

const char* const kCallTypes[] = {"Internet", "Fax", "E-mail", "Bulletin Board", "Business", "Personal"};

QString fail(const QString& path, const QString& what)
{
    const QFileInfo fi(path);
    return QStringLiteral("The call database \"%1\" in the folder \"%2\" cannot be used: %3")
        .arg(fi.fileName(), QDir::toNativeSeparators(fi.absolutePath()), what);
}

// What the engine's error means for the user, as a whole message: a lock held too long, a
// damaged file, or something else that makes the file no call database.
QString engineFault(const QString& path, const QSqlError& error)
{
    const QString engineText = error.text();
    const EngineFault fault = classifyEngineError(error);
    if (fault == EngineFault::Locked)
        return fail(path, QStringLiteral("another program keeps it locked (%1), and it stayed locked for %2 "
                                         "seconds. Close that program or wait until it is done, then start "
                                         "Tallicor again.")
                              .arg(engineText, QString::number(Database::kBusyTimeoutMs / 1000)));
    // A file that is no database at all ("file is not a database") is not a damaged one.
    if (fault == EngineFault::Damaged)
        return damaged(path, engineText);
    return fail(path, QStringLiteral("it is not a call database (%1).").arg(engineText));
}

} // namespace

QString damaged(const QString& path, const QString& engineText)
{
    const QFileInfo fi(path);
    return QStringLiteral("The call database \"%1\" in the folder \"%2\" is damaged (%3), so Tallicor cannot "
                          "log calls in it.\n\nQuit Tallicor; then, in its folder, tallicor-mkdb --recover \"%1\" reads the calls "
                          "that can be read into a new file beside it, leaving the damaged one as it is. The help topic "
                          "\"A damaged call database\" and the README give the lines that put the recovered file (or a "
                          "new one made with tallicor-mkdb) in its place; then start Tallicor again. Calls Tallicor could not "
                          "log are kept in the file \"%4\" beside it and are logged then.")
        .arg(fi.fileName(), QDir::toNativeSeparators(fi.absolutePath()), engineText.trimmed(),
             fi.fileName() + QStringLiteral(".kept.txt"));
}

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
            for (const QString& sql : createStatements())
                run(sql);
            // Tariffs are in tables of their own, which older versions never look at.
            for (const QString& sql : tariffs::createStatements())
                run(sql);
            run(QStringLiteral("INSERT INTO %1 (%2, %3, %4) VALUES (1, '', -1)")
                    .arg(Database::quoteName(table::System), Database::quoteName(field::PortNumber),
                         Database::quoteName(field::RegisteredName), Database::quoteName(field::NewInstall)));
            for (const char* type : kCallTypes) {
                if (!ok)
                    break;
                q.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (?)")
                              .arg(Database::quoteName(table::TypeOfCall), Database::quoteName(field::TypeOfCall)));
                q.addBindValue(QString::fromLatin1(type));
                if (!q.exec()) {
                    *error = q.lastError().text();
                    ok = false;
                }
            }
            if (ok)
                ok = addBudgetTable(db, error);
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

QString quickCheck(const QString& path, bool* foundDamage, const std::atomic<bool>* stop, bool* stopped)
{
    *foundDamage = false;
    if (stopped)
        *stopped = false;
    sqlite3* db = nullptr;
    QString problem;
    const QByteArray name = QFile::encodeName(path);
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        problem = fail(path, QStringLiteral("it cannot be opened (%1).").arg(QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_close(db);
        return problem;
    }
    sqlite3_busy_timeout(db, Database::kBusyTimeoutMs);
    if (stop) {
        sqlite3_progress_handler(
            db, 1000, [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; },
            const_cast<std::atomic<bool>*>(stop));
    }
    sqlite3_stmt* statement = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &statement, nullptr);
    if (rc == SQLITE_OK)
        rc = stop && stop->load() ? SQLITE_INTERRUPT : sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        const QString result = QString::fromUtf8(text ? text : "");
        if (result != QLatin1String("ok")) {
            problem = damaged(path, result);
            *foundDamage = true;
        }
    } else if (rc == SQLITE_INTERRUPT || (stop && stop->load())) {
        if (stopped)
            *stopped = true;
    } else {
        const QString text = QString::fromUtf8(sqlite3_errmsg(db));
        const EngineFault fault = classifyEngineError(sqlite3_extended_errcode(db), text);
        *foundDamage = fault == EngineFault::Damaged;
        problem = *foundDamage ? damaged(path, text) : fail(path, QStringLiteral("it could not be checked (%1).").arg(text));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return problem;
}

QString checkDatabase(const QString& path, bool* foundDamage, QuickCheck quick)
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

    // A database refused here is left as it was found: the engine's files beside it are made
    // only for the check, and a connection that may write removes them again as it closes (one
    // that may only read would leave them). Nothing the check does changes the journal mode.
    const bool walThere = QFileInfo::exists(path + QStringLiteral("-wal"));
    const bool shmThere = QFileInfo::exists(path + QStringLiteral("-shm"));
    const bool engineFilesThere = walThere || shmThere;
    const QString connection = QStringLiteral("tallicor-check-") + QUuid::createUuid().toString(QUuid::Id128);
    QString problem;
    bool isDamaged = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        // Another program's lock is waited for as long as the program's connections wait at start.
        QString options = QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs);
        if (engineFilesThere)
            options += QStringLiteral(";QSQLITE_OPEN_READONLY");
        db.setConnectOptions(options);
        if (!db.open()) {
            problem = fail(path, QStringLiteral("it cannot be opened (%1).").arg(db.lastError().text()));
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
                problem = engineFault(path, q.lastError());
                isDamaged = classifyEngineError(q.lastError()) == EngineFault::Damaged;
            }
            // The quick check reads every page once; a damaged file otherwise starts silently and
            // fails at the first call's end.
            if (problem.isEmpty() && quick == QuickCheck::Now) {
                if (!q.exec(QStringLiteral("PRAGMA quick_check(1)"))) {
                    problem = engineFault(path, q.lastError());
                    isDamaged = classifyEngineError(q.lastError()) == EngineFault::Damaged;
                } else if (q.next() && q.value(0).toString() != QLatin1String("ok")) {
                    problem = damaged(path, q.value(0).toString());
                    isDamaged = true;
                }
            }
            for (const Table& t : tables()) {
                if (!problem.isEmpty())
                    break;
                const QStringList actual = Database::fieldNames(db, t.name);
                if (actual.isEmpty()) {
                    problem = fail(path, QStringLiteral("the table \"%1\" is missing.").arg(t.name));
                    break;
                }
                for (const QString& f : t.fields) {
                    if (!actual.contains(f, Qt::CaseInsensitive)) {
                        problem = fail(path, QStringLiteral("the table \"%1\" has no field \"%2\".").arg(t.name, f));
                        break;
                    }
                }
            }
            // Left for later, the quick check leaves at least the call log's first and last rows
            // read now (a few pages whatever its length), so that a file cut short or with a
            // damaged root is still refused at once.
            if (problem.isEmpty() && quick == QuickCheck::Later) {
                const QString sql = QStringLiteral("SELECT (SELECT max(rowid) FROM %1), (SELECT min(rowid) FROM %1)")
                                        .arg(Database::quoteName(table::OutBoundData));
                if (!q.exec(sql) || !q.next()) {
                    problem = engineFault(path, q.lastError());
                    isDamaged = classifyEngineError(q.lastError()) == EngineFault::Damaged;
                }
            }
            if (problem.isEmpty()) {
                if (!q.exec(QStringLiteral("SELECT 1 FROM %1 LIMIT 1").arg(Database::quoteName(table::System))))
                    problem = engineFault(path, q.lastError());
                else if (!q.next())
                    problem = fail(path, QStringLiteral("the table \"%1\" holds no settings row.").arg(table::System));
            }
            q.finish();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    // A read-only connection to a file with a log beside it (another program's, or one left by
    // a crash) makes the -shm it needs and leaves it: a refused file is left as it was found.
    if (!problem.isEmpty() && walThere && !shmThere)
        QFile::remove(path + QStringLiteral("-shm"));
    if (foundDamage)
        *foundDamage = isDamaged;
    return problem;
}

} // namespace tallicor::schema
