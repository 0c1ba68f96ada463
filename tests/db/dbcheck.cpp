// Checks a call database file as the program does at start-up and prints what is wrong (nothing
// when it can be used); lets a test run the check as another user.
#include "db/Schema.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2)
        return 2;
    QTextStream(stdout) << tallicor::schema::checkDatabase(args[1]);
    return 0;
}
