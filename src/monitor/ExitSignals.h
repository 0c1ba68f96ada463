#pragma once

#include <QObject>

class QSocketNotifier;

namespace tallicor {

// The system ends a program with a signal (SIGTERM at shutdown or log-off, SIGHUP when its
// terminal goes, SIGINT for Ctrl+C). These are turned into exitRequested() on the event loop,
// so that the program ends as through its own "&Quit" and a call in progress is logged. With no
// receiver connected, a signal ends the program as it would have without this.
class ExitSignals : public QObject
{
    Q_OBJECT
public:
    // The one instance of the process, set up on first use.
    static ExitSignals* instance();

signals:
    void exitRequested(int signalNumber);

private:
    ExitSignals();
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace tallicor
