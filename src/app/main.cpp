#include "gui/app/Tallicor.h"
#include "gui/app/TrayIcon.h"

#include "gui/common/ProgramWindows.h"
#include "gui/common/Twips.h"
#include "gui/info/HelpKeys.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tallicor"));
    QApplication::setApplicationVersion(QStringLiteral(TALLICOR_VERSION));
    // The program lives in the notification area: closing a window never ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    tallicor::applyProgramFonts();
    tallicor::setUpProgramWindows(&app);
    tallicor::installHelpKeys(&app);

    // Started from the desktop's menu (its entry passes --show) the program shows its main
    // window; started with the session, or by hand, it waits in the notification area.
    const bool show = QApplication::arguments().contains(QStringLiteral("--show"));

    tallicor::Tallicor::Options options;
    // Started with the session, the program may come up before the desktop's notification area.
    options.trayWaitMs = 10000;
    tallicor::Tallicor main(options);
    switch (main.start()) {
    case tallicor::Tallicor::StartResult::Running:
        if (show)
            emit main.trayIcon()->showRequested();
        break;
    case tallicor::Tallicor::StartResult::SecondInstance:
        return 0;
    case tallicor::Tallicor::StartResult::Failed:
        return 1;
    }
    return app.exec();
}
