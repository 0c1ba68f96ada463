#include "db/SchemaUpgrade.h"

#include "db/Database.h"
#include "db/Schema.h"
#include "db/TariffStore.h"
#include "db/SchemaNames.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace tallicor::schema {

namespace {

    bool exec(QSqlQuery& q, const QString& sql, QString* error)
    {
        if (q.exec(sql))
            return true;
        *error = q.lastError().text();
        return false;
    }

    // "Modem Calls before upgrade.mdb" beside the file, numbered where one is already there.
    QString backupPath(const QString& path)
    {
        const QFileInfo fi(path);
        const QString suffix = fi.suffix().isEmpty() ? QString() : QLatin1Char('.') + fi.suffix();
        const QString base
            = fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() + QStringLiteral(" before upgrade");
        QString candidate = base + suffix;
        for (int n = 2; QFileInfo::exists(candidate); ++n)
            candidate = base + QStringLiteral(" %1").arg(n) + suffix;
        return candidate;
    }

} // namespace

bool addBudgetTable(QSqlDatabase& db, QString* error)
{
    QSqlQuery q(db);
    const auto n = [](const QString& name) { return Database::quoteName(name); };
    return exec(q,
               QStringLiteral("CREATE TABLE %1 (%2 INTEGER PRIMARY KEY, %3 TEXT, %4 TEXT, %5 INTEGER)")
                   .arg(n(kBudgetTable), n(field::Id), n(field::MonthlyBudget), n(field::WarnedMonth),
                        n(field::WarnedPercent)),
               error)
        && exec(q, QStringLiteral("INSERT INTO %1 (%2) VALUES (0)").arg(n(kBudgetTable), n(field::WarnedPercent)), error);
}

QString startIndexStatement()
{
    return QStringLiteral("CREATE INDEX %1 ON %2 (%3)")
        .arg(Database::quoteName(table::OutBoundData + QLatin1String(" by ") + field::Start),
             Database::quoteName(table::OutBoundData), Database::quoteName(field::Start));
}

bool hasStartIndex(const QSqlDatabase& db)
{
    const QString table = Database::resolveTable(db, table::OutBoundData);
    if (table.isEmpty())
        return false;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT ii.name FROM pragma_index_list(?) AS il, pragma_index_info(il.name) AS ii "
                             "WHERE ii.seqno = 0"));
    q.addBindValue(table);
    if (!q.exec())
        return false;
    while (q.next()) {
        if (q.value(0).toString().compare(field::Start, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

bool upgradeDatabase(const QString& path, Upgrade* result, QString* error)
{
    *result = Upgrade();
    const QFileInfo fi(path);
    if (!fi.isFile()) {
        *error = QStringLiteral("\"%1\" does not exist.").arg(QDir::toNativeSeparators(path));
        return false;
    }
    const QString problem = checkDatabase(fi.absoluteFilePath());
    if (!problem.isEmpty()) {
        *error = problem;
        return false;
    }
    const QString connection = QStringLiteral("tallicor-upgrade-") + QUuid::createUuid().toString(QUuid::Id128);
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(fi.absoluteFilePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs));
        QSqlQuery q(db);
        const auto fail = [&](const QString& why) {
            *error = why;
            ok = false;
        };
        if (!db.open()) {
            fail(db.lastError().text());
        } else {
            QString why;
            const bool needBudget = Database::resolveTable(db, kBudgetTable).isEmpty();
            const bool needIndex = !hasStartIndex(db);
            const bool needTariffs = !tariffs::missingTables(db).isEmpty();
            if (needBudget || needIndex || needTariffs) {
                // A whole copy first; a call logged meanwhile is in the file, which is never rolled back.
                const QString backup = backupPath(fi.absoluteFilePath());
                QSqlQuery copy(db);
                copy.prepare(QStringLiteral("VACUUM INTO ?"));
                copy.addBindValue(backup);
                if (!copy.exec()) {
                    fail(QStringLiteral("no copy could be made beside it (%1), so nothing was changed")
                             .arg(copy.lastError().text()));
                } else {
                    result->backup = backup;
                    if (!exec(q, QStringLiteral("BEGIN IMMEDIATE"), &why))
                        fail(why);
                    // Looked at again under the write lock: another upgrade may have run meanwhile.
                    if (ok && Database::resolveTable(db, kBudgetTable).isEmpty()) {
                        if (addBudgetTable(db, &why))
                            result->added.append(QStringLiteral("the table \"%1\" (the monthly budget)").arg(kBudgetTable));
                        else
                            fail(why);
                    }
                    if (ok && !hasStartIndex(db)) {
                        if (exec(q, startIndexStatement(), &why))
                            result->added.append(
                                QStringLiteral("an index on %1.%2").arg(table::OutBoundData, field::Start));
                        else
                            fail(why);
                    }
                    const QStringList missing = ok ? tariffs::missingTables(db) : QStringList();
                    if (ok && !missing.isEmpty()) {
                        for (const QString& sql : tariffs::createStatements()) {
                            if (ok && !exec(q, sql, &why))
                                fail(why);
                        }
                        if (ok)
                            result->added.append(QStringLiteral("the tariff tables (%1)")
                                                     .arg(QStringLiteral("\"%1\"").arg(missing.join(QStringLiteral("\", \"")))));
                    }
                    if (ok && !exec(q, QStringLiteral("COMMIT"), &why))
                        fail(why);
                    if (!ok)
                        q.exec(QStringLiteral("ROLLBACK"));
                }
            }
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    if (!ok)
        result->added.clear();
    return ok;
}

QString upgradeHint(const QString& path)
{
    return QStringLiteral("To set a monthly budget, upgrade the call database: tallicor-mkdb --upgrade \"%1\"")
        .arg(QDir::toNativeSeparators(path));
}

} // namespace tallicor::schema
