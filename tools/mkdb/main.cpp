// tallicor-mkdb FILE: makes a new call database at FILE. An existing file is never touched.
#include "db/Schema.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        err << "usage: tallicor-mkdb FILE\n";
        return 2;
    }
    const QString path = args.at(1);
    if (QFileInfo::exists(path)) {
        err << "\"" << path << "\" already exists; it was left as it is.\n";
        return 0;
    }
    QString error;
    if (!tallicor::schema::createDatabase(path, &error)) {
        err << "Could not make \"" << path << "\": " << error << "\n";
        return 1;
    }
    QTextStream(stdout) << "Made a new call database \"" << path << "\".\n";
    return 0;
}
