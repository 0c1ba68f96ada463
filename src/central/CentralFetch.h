#pragma once

#include "central/CentralCopy.h"

#include <QDate>
#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class QThread;

namespace tallicor::central {

// The calls a window's report or figures can show: those of the days first to last, the last
// one whole, as tallicor-report asks for them; machine's alone when it is given.
CentralSelection daysSelection(QDate first, QDate last, const QString& machine = QString());

// The central log's calls copied for a window off its thread, so that the window's thread
// never waits for the server: start() returns at once and finished() comes on the caller's
// thread. A fetch cancelled, started again or left by its window (the object destroyed) is
// given up at once: its thread is told to stop and ends on its own, taking its copy with it,
// and nothing of it reaches the window. The program waits for such threads only as it ends.
class CentralFetch : public QObject
{
    Q_OBJECT
public:
    explicit CentralFetch(QObject* parent = nullptr);
    ~CentralFetch() override;

    // Fetches the calls of the central log the call database at localPath sends to (every
    // machine's, or machine's alone) into a private call database. A fetch still going is
    // given up first.
    void start(const QString& localPath, const QString& machine = QString());
    // The same for the calls of selection only; the report's own formula still selects.
    void start(const QString& localPath, const CentralSelection& selection);
    // What the fetch in progress, or the last one started, asks the server for.
    const CentralSelection& selection() const { return m_selection; }
    bool isRunning() const { return bool(m_running); }
    // Gives up the fetch in progress; finished(false) follows, with error() kCopyCancelled.
    void cancel();
    // The calls copied so far by the fetch in progress (or by the last one).
    qint64 copied() const;

    // The last fetch's copy, a call database the report engine and the statistics read;
    // empty when it failed. It stays until the next start() or the object's end.
    QString path() const { return m_path; }
    QString error() const { return m_error; }

    // The fetches given up whose threads have not ended yet, in the whole program.
    static int strayCount();

signals:
    void finished(bool ok);

private:
    struct Run;
    void abandon();
    void done(const std::shared_ptr<Run>& run);

    std::shared_ptr<Run> m_running;
    QPointer<QThread> m_thread;
    quint64 m_generation = 0; // which start() a cancellation's end belongs to
    std::shared_ptr<Run> m_last; // keeps the last copy's folder
    QString m_path;
    QString m_error;
    CentralSelection m_selection;
};

} // namespace tallicor::central
