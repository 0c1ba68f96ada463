/*
 * Shows and changes the call database's central log setting, and tries a connection to the server
 * without changing anything. The setting itself stays in the database: showing the window reads it
 * into the boxes, and a timer then repeats only the status part while the window is visible.
 * Joining and leaving write through the central functions, then announce the change and redraw the
 * status. The connection test runs on a worker thread and hands its text back to the window's
 * thread when it finishes.
 */
#include "gui/central/CentralLogWindow.h"

#include "central/CentralLog.h"
#include "central/LocalQueue.h"
#include "central/PgLink.h"
#include "central/Sender.h"
#include "db/Schema.h"
#include "gui/common/MessageBox.h"

#include <QDir>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSysInfo>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

namespace tallicor {

namespace {

const QString kTitle = QStringLiteral("Central Log");

} // namespace

// The database path is made absolute here, so a later change of the current directory does not
// move it. The timer is only set up; showing the window starts it, and Close merely hides the
// window, which stops it and leaves the typed text in place.
CentralLogWindow::CentralLogWindow(QWidget* parent)
    : QWidget(parent)
    , m_path(QDir::current().absoluteFilePath(schema::kDatabaseFile))
{
    setObjectName(QStringLiteral("CentralLog"));
    setWindowTitle(kTitle);
    auto* form = new QFormLayout;
    m_connection = new QLineEdit(this);
    m_connection->setObjectName(QStringLiteral("txtConnection"));
    m_connection->setPlaceholderText(QStringLiteral("host=calls.lan dbname=tallicor sslmode=verify-full sslrootcert=..."));
    m_connection->setMinimumWidth(420);
    m_machine = new QLineEdit(this);
    m_machine->setObjectName(QStringLiteral("txtMachine"));
    form->addRow(QStringLiteral("&Connection:"), m_connection);
    form->addRow(QStringLiteral("&Machine's name:"), m_machine);
    auto* note = new QLabel(QStringLiteral("The password goes in ~/.pgpass (mode 0600), never here."), this);
    note->setWordWrap(true);
    form->addRow(QString(), note);

    m_test = new QPushButton(QStringLiteral("&Test"), this);
    m_test->setObjectName(QStringLiteral("cmdTest"));
    m_join = new QPushButton(QStringLiteral("&Join"), this);
    m_join->setObjectName(QStringLiteral("cmdJoin"));
    m_leave = new QPushButton(QStringLiteral("&Leave"), this);
    m_leave->setObjectName(QStringLiteral("cmdLeave"));
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("cmdClose"));
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {m_test, m_join, m_leave})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(m_close);

    m_testResult = new QLabel(this);
    m_testResult->setObjectName(QStringLiteral("lblTest"));
    m_testResult->setWordWrap(true);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    m_status->setWordWrap(true);

    auto* all = new QVBoxLayout(this);
    all->addLayout(form);
    all->addLayout(buttons);
    all->addWidget(m_testResult);
    all->addWidget(m_status);

    m_timer = new QTimer(this);
    m_timer->setInterval(central::SenderThread::kRetryMs);
    connect(m_timer, &QTimer::timeout, this, &CentralLogWindow::showStatus);
    connect(m_test, &QPushButton::clicked, this, &CentralLogWindow::test);
    connect(m_join, &QPushButton::clicked, this, &CentralLogWindow::joinLog);
    connect(m_leave, &QPushButton::clicked, this, &CentralLogWindow::leaveLog);
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
}

// Takes effect at once, even while the window is hidden. If the new database has not joined, the
// connection box keeps the text it had.
void CentralLogWindow::setDatabase(const QString& path)
{
    m_path = path;
    refresh();
}

void CentralLogWindow::showEvent(QShowEvent* event)
{
    refresh();
    m_timer->start();
    QWidget::showEvent(event);
}

void CentralLogWindow::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

// Overwrites both boxes only when a joined setting could be read. Otherwise typed text stays, and
// an empty machine box gets this computer's host name as a suggestion. The timer calls showStatus
// instead, so a tick never replaces what is being typed.
void CentralLogWindow::refresh()
{
    central::Status status;
    QString error;
    if (central::readStatus(m_path, &status, &error) && status.joined) {
        m_connection->setText(status.conninfo);
        m_machine->setText(status.machine);
    } else if (m_machine->text().isEmpty()) {
        m_machine->setText(QSysInfo::machineHostName());
    }
    showStatus();
}

void CentralLogWindow::showStatus()
{
    central::Status status;
    QString error;
    // On a failed read the Leave button keeps its earlier state, since whether the database has
    // joined is not known.
    if (!central::readStatus(m_path, &status, &error)) {
        m_status->setText(QStringLiteral("The call database cannot be read: %1").arg(error));
        return;
    }
    m_leave->setEnabled(status.joined);
    if (!status.joined) {
        m_status->setText(QStringLiteral("This machine's calls are logged here only."));
        return;
    }
    QStringList lines;
    // With nothing waiting and no delivery yet, the label reads "Every call is in the central
    // log." and below it "Last delivery: none".
    lines.append(status.waiting == 0 ? QStringLiteral("Every call is in the central log.")
                                     : central::waitingText(status.waiting) + QLatin1Char('.'));
    lines.append(QStringLiteral("Last delivery: %1")
                     .arg(status.lastDelivery.isEmpty() ? QStringLiteral("none") : status.lastDelivery));
    // Both values go into one arg call, so a "%2" inside the time or a "%1" inside the error text
    // is not taken for a placeholder.
    if (!status.lastError.isEmpty())
        lines.append(QStringLiteral("Last problem (%1): %2").arg(status.lastErrorAt, status.lastError));
    m_status->setText(lines.join(QLatin1Char('\n')));
}

// A malformed connection string ends the test here, with tested() emitted before the function
// returns; otherwise tested() comes later, from the finished handler.
void CentralLogWindow::test()
{
    if (m_testing)
        return;
    const QString conninfo = m_connection->text().trimmed();
    const QString problem = central::PgLink::checkConninfo(conninfo);
    if (!problem.isEmpty()) {
        m_testResult->setText(problem);
        emit tested();
        return;
    }
    m_testing = true;
    m_test->setEnabled(false);
    m_testResult->setText(QStringLiteral("Trying the connection..."));
    // The server may take its connect timeout to answer: the window stays responsive meanwhile.
    QPointer<CentralLogWindow> self(this);
    // On the heap because this function returns while the worker still runs. The worker writes it
    // before finishing and the handler reads it only afterwards, so it needs no lock.
    auto* result = new QString;
    // The worker uses its own link and a copy of the connection string and touches no widget, as
    // widgets belong to the GUI thread.
    QThread* worker = QThread::create([conninfo, result] {
        central::PgLink link;
        if (!link.open(conninfo)) {
            *result = central::describeFault(link.fault(), link.error());
            return;
        }
        central::Fault fault = central::Fault::None;
        // An empty answer means the table is as expected; any other text is the problem to show.
        const QString shape = central::checkTable(link, &fault);
        *result = shape.isEmpty()
            ? QStringLiteral("The server answers as \"%1\" and holds the central log.").arg(link.user())
            : shape;
    });
    // With the window as context, this runs in the window's thread, where the labels may be
    // changed.
    connect(worker, &QThread::finished, this, [self, worker, result] {
        if (self) {
            self->m_testResult->setText(*result);
            // Cleared before tested() goes out, so that a listener can start another test straight
            // away.
            self->m_testing = false;
            self->m_test->setEnabled(true);
            emit self->tested();
        }
        delete result;
        worker->deleteLater();
    });
    worker->start();
}

// Works from the boxes as they stand, with no earlier test required. On failure only the message
// box appears: no signal is sent and the labels stay as they were.
void CentralLogWindow::joinLog()
{
    qint64 queued = 0;
    QString error;
    if (!central::join(m_path, m_connection->text().trimmed(), m_machine->text().trimmed(), &queued, &error)) {
        MessageBox::show(this, kTitle, QStringLiteral("This machine could not join the central log: %1").arg(error));
        return;
    }
    m_testResult->setText(QStringLiteral("This machine now sends its calls to the central log; %1 calls already "
                                         "logged are queued to be sent.")
                              .arg(queued));
    emit settingChanged();
    showStatus();
}

// Calls still queued are dropped from sending, not from the local log. With 3 dropped the text
// says that 3 calls stay only here; with 0 that part is left out.
void CentralLogWindow::leaveLog()
{
    qint64 dropped = 0;
    QString error;
    if (!central::leave(m_path, &dropped, &error)) {
        MessageBox::show(this, kTitle, QStringLiteral("This machine could not leave the central log: %1").arg(error));
        return;
    }
    m_testResult->setText(dropped > 0 ? QStringLiteral("This machine no longer sends its calls to the central log; %1 "
                                                       "calls that had not reached it stay only here.")
                                            .arg(dropped)
                                      : QStringLiteral("This machine no longer sends its calls to the central log."));
    emit settingChanged();
    showStatus();
}

} // namespace tallicor
