// tallicor-mkdb FILE: makes a new call database at FILE. An existing file is never touched.
// tallicor-mkdb --upgrade FILE: adds to an older call database what this version keeps in it,
// after a copy of it beside it, leaving everything already there as it is.
// tallicor-mkdb --recover FILE: reads what can be read of a damaged call database into a new
// file beside it ("<name> recovered.mdb"), never changing FILE.
#include "db/Database.h"
#include "db/Schema.h"
#include "db/SchemaUpgrade.h"
#include "Recover.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The call log is the user's alone: its folder is entered by its owner only. A folder that is
// shared by nature (world-writable, or the home folder) or another user's is left as it is.
void makeFolderPrivate(const QString& databasePath)
{
    const QString folder = QFileInfo(databasePath).absolutePath();
    struct stat st{};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode) || (st.st_mode & S_IWOTH)
        || st.st_uid != ::geteuid() || QFileInfo(folder) == QFileInfo(QDir::homePath()))
        return;
    QString error;
    if (!tallicor::Database::makePrivate(folder, &error))
        QTextStream(stderr) << "Note: the folder \"" << folder << "\" could not be closed to other users: " << error << "\n";
}

int upgrade(const QString& path)
{
    QTextStream err(stderr);
    QTextStream out(stdout);
    tallicor::schema::Upgrade result;
    QString error;
    // Made private before the engine makes its files beside it, which take its mode.
    tallicor::Database::makePrivate(path);
    makeFolderPrivate(path);
    if (!tallicor::schema::upgradeDatabase(path, &result, &error)) {
        err << "Could not upgrade \"" << path << "\": " << error << "\n";
        return 1;
    }
    if (result.added.isEmpty()) {
        out << "\"" << path << "\" already holds everything this version needs; it was left as it is.\n";
        return 0;
    }
    // The copy is made new by the engine whatever the file's mode; it takes the file's own.
    ::chmod(QFile::encodeName(result.backup).constData(), tallicor::Database::privateModeBeside(path));
    out << "Upgraded \"" << path << "\": added " << result.added.join(QStringLiteral(" and ")) << ".\n"
        << "The file as it was is kept as \"" << QDir::toNativeSeparators(result.backup) << "\".\n";
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Whatever is made here, the database, the engine's files beside it and the copy before an
    // upgrade, is the user's alone from the start.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args.at(1) == QLatin1String("--upgrade"))
        return upgrade(args.at(2));
    if (args.size() == 3 && args.at(1) == QLatin1String("--recover")) {
        QTextStream out(stdout);
        return tallicor::recover::recoverDatabase(args.at(2), out, err);
    }
    if (args.size() != 2 || args.at(1).startsWith(QLatin1String("--"))) {
        err << "usage: tallicor-mkdb FILE\n       tallicor-mkdb --upgrade FILE\n       tallicor-mkdb --recover FILE\n";
        return 2;
    }
    const QString path = args.at(1);
    if (QFileInfo::exists(path)) {
        err << "\"" << path << "\" already exists; it was left as it is.\n";
        return 1;
    }
    QString error;
    if (!tallicor::schema::createDatabase(path, &error)) {
        err << "Could not make \"" << path << "\": " << error << "\n";
        return 1;
    }
    ::chmod(QFile::encodeName(path).constData(), tallicor::Database::kPrivateFileMode);
    makeFolderPrivate(path);
    QTextStream(stdout) << "Made a new call database \"" << path << "\".\n";
    return 0;
}
