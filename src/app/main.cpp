#include "app/Tallicor.h"

#include "ui/Twips.h"
#include "info/HelpKeys.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallicor"));
    QApplication::setApplicationVersion(QStringLiteral(TALLICOR_VERSION));
    // The program lives in the notification area: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    tallicor::applyProgramFonts();
    tallicor::installHelpKeys(&app);

    tallicor::Tallicor main;
    switch (main.start()) {
    case tallicor::Tallicor::StartResult::Running:
        break;
    case tallicor::Tallicor::StartResult::SecondInstance:
        return 0;
    case tallicor::Tallicor::StartResult::Failed:
        return 1;
    }
    return app.exec();
}
