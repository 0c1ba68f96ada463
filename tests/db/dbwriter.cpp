// Another process writing to the call database: adds COUNT contacts named PREFIX-n, one
// statement each, while the test's own data sources read and write the same file.
#include "db/Database.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4)
        return 2;
    QString error;
    QSqlDatabase db = tallicor::Database::acquire(args[1], &error);
    if (!db.isValid()) {
        QTextStream(stderr) << error << "\n";
        return 1;
    }
    const int count = args[3].toInt();
    for (int i = 0; i < count; ++i) {
        QSqlQuery q(db);
        q.prepare(QStringLiteral("INSERT INTO OutBound (Name) VALUES (?)"));
        q.addBindValue(QStringLiteral("%1-%2").arg(args[2]).arg(i));
        if (!q.exec()) {
            QTextStream(stderr) << q.lastError().text() << "\n";
            return 1;
        }
    }
    return 0;
}
