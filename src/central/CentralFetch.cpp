#include "central/CentralFetch.h"

#include "db/Schema.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <utility>

namespace tallicor::central {

struct CentralFetch::Run
{
    CopyControl control;
    QTemporaryDir dir;
    QString path;
    bool ok = false;
    QString error;
};

namespace {

    // Threads of fetches given up (on the program's main thread only). Each ends soon after
    // it is told to stop, its wait for the server cut short, and deletes itself then; any left
    // when the program ends are waited for before Qt goes, as their connections need it.
    QList<QPointer<QThread>>& strays()
    {
        static QList<QPointer<QThread>> threads;
        return threads;
    }

    void waitForStrays()
    {
        const QList<QPointer<QThread>> left = std::exchange(strays(), {});
        for (const QPointer<QThread>& t : left) {
            if (t) {
                t->wait();
                delete t.data();
            }
        }
    }

    void keepStray(QThread* thread)
    {
        static const bool routine = [] {
            qAddPostRoutine(waitForStrays);
            return true;
        }();
        Q_UNUSED(routine);
        strays().removeAll(nullptr);
        strays().append(thread);
    }

} // namespace

CentralFetch::CentralFetch(QObject* parent)
    : QObject(parent)
{
}

CentralFetch::~CentralFetch()
{
    abandon();
}

int CentralFetch::strayCount()
{
    strays().removeAll(nullptr);
    return int(strays().size());
}

qint64 CentralFetch::copied() const
{
    const std::shared_ptr<Run>& run = m_running ? m_running : m_last;
    return run ? run->control.copied() : 0;
}

CentralSelection daysSelection(QDate first, QDate last, const QString& machine)
{
    // Day numbers as the log's Start counts them, from 30 December 1899.
    static const QDate zero(1899, 12, 30);
    CentralSelection selection;
    selection.machine = machine;
    if (first.isValid())
        selection.from = double(zero.daysTo(first));
    if (last.isValid())
        selection.until = double(zero.daysTo(last) + 1);
    return selection;
}

void CentralFetch::start(const QString& localPath, const QString& machine)
{
    CentralSelection selection;
    selection.machine = machine;
    start(localPath, selection);
}

void CentralFetch::start(const QString& localPath, const CentralSelection& selection)
{
    abandon();
    m_selection = selection;
    ++m_generation;
    m_last.reset();
    m_path.clear();
    m_error.clear();
    auto run = std::make_shared<Run>();
    m_running = run;
    if (!run->dir.isValid()) {
        run->error = QStringLiteral("No room for the central log's calls could be made in the temporary folder: %1")
                         .arg(run->dir.errorString());
        QMetaObject::invokeMethod(this, [this, run] { done(run); }, Qt::QueuedConnection);
        return;
    }
    run->path = run->dir.filePath(schema::kDatabaseFile);
    QThread* thread = QThread::create([run, localPath, selection] {
        run->ok = copyCentralCalls(localPath, run->path, selection, nullptr, &run->error, &run->control);
    });
    thread->setObjectName(QStringLiteral("central fetch"));
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Heard on this object's thread; a run given up by then is no longer this object's.
    connect(thread, &QThread::finished, this, [this, run] { done(run); });
    m_thread = thread;
    thread->start();
}

void CentralFetch::cancel()
{
    if (!m_running)
        return;
    abandon();
    m_error = kCopyCancelled;
    // Told on the next turn of the event loop, never inside the caller's own handler.
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation == m_generation && !m_running)
                emit finished(false);
        },
        Qt::QueuedConnection);
}

void CentralFetch::abandon()
{
    if (!m_running)
        return;
    m_running->control.cancel();
    m_running.reset();
    if (QThread* thread = m_thread.data()) {
        m_thread = nullptr;
        QObject::disconnect(thread, &QThread::finished, this, nullptr);
        keepStray(thread);
    }
}

void CentralFetch::done(const std::shared_ptr<Run>& run)
{
    if (m_running != run)
        return;
    m_running.reset();
    m_thread = nullptr;
    if (run->ok) {
        m_last = run;
        m_path = run->path;
    } else {
        m_error = run->error;
    }
    emit finished(run->ok);
}

} // namespace tallicor::central
