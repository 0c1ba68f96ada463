#include "monitor/ExitSignals.h"

#include <QCoreApplication>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace tallicor {

namespace {

int g_pipe[2] = {-1, -1};
const int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Only what is safe in a signal handler: one write to a pipe, read back on the event loop.
void onSignal(int signalNumber)
{
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

} // namespace

ExitSignals* ExitSignals::instance()
{
    static ExitSignals* self = new ExitSignals();
    return self;
}

ExitSignals::ExitSignals()
    : QObject(QCoreApplication::instance())
{
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ExitSignals::readSignal);
    for (int s : kSignals) {
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(s, &action, nullptr);
    }
}

void ExitSignals::readSignal()
{
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        const int signalNumber = byte;
        if (isSignalConnected(QMetaMethod::fromSignal(&ExitSignals::exitRequested))) {
            emit exitRequested(signalNumber);
        } else {
            // Nobody left to end the program in order: end it as the signal would have.
            ::signal(signalNumber, SIG_DFL);
            ::raise(signalNumber);
        }
    }
}

} // namespace tallicor
