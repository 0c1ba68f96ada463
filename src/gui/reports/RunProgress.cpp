#include "gui/reports/RunProgress.h"

#include "reports/ReportWorker.h"

#include <QProgressDialog>

namespace tallicor::reports {

RunProgress::RunProgress(QWidget* parent, const QString& text, Source source)
    : QObject(parent)
    , m_source(std::move(source))
{
    m_dialog = new QProgressDialog(text, QStringLiteral("Cancel"), 0, 0, parent);
    m_dialog->setObjectName(QStringLiteral("reportProgress"));
    m_dialog->setWindowTitle(QStringLiteral("Tallicor"));
    // The windows stay usable while the report is made; only this one follows it.
    m_dialog->setWindowModality(Qt::NonModal);
    m_dialog->setAutoClose(false);
    m_dialog->setAutoReset(false);
    m_dialog->setMinimumDuration(kShowAfterMs);
    m_dialog->setValue(0);
    // A window of one line and a button: fixed in size, so the window manager adds no resize
    // handle or maximise to it. Wide enough for the longest line it shows.
    m_dialog->setMinimumWidth(m_dialog->fontMetrics().horizontalAdvance(text) + 80);
    m_dialog->setFixedSize(m_dialog->sizeHint());
    connect(m_dialog, &QProgressDialog::canceled, this, [this] {
        m_dialog->setLabelText(QStringLiteral("Cancelling..."));
        if (m_source.cancel)
            m_source.cancel();
    });
    m_poll.setInterval(100);
    connect(&m_poll, &QTimer::timeout, this, &RunProgress::update);
    m_poll.start();
}

RunProgress::RunProgress(QWidget* parent, const QString& text, std::function<const RunControl*()> control,
                         std::function<void()> cancel)
    : RunProgress(parent, text,
                  Source{[control] {
                             const RunControl* c = control();
                             return c ? c->done() : 0;
                         },
                         [control] {
                             const RunControl* c = control();
                             return c ? c->total() : 0;
                         },
                         std::move(cancel)})
{
}

RunProgress::~RunProgress()
{
    delete m_dialog;
}

void RunProgress::update()
{
    if (!m_dialog || m_dialog->wasCanceled())
        return;
    const qint64 total = m_source.total ? m_source.total() : 0;
    const qint64 done = m_source.done ? m_source.done() : 0;
    // The bar counts in thousandths, so that a count beyond an int's range still shows.
    if (total > 0) {
        m_dialog->setMaximum(1000);
        m_dialog->setValue(int(qBound(qint64(0), done * 1000 / total, qint64(999))));
    } else {
        m_dialog->setMaximum(0);
        m_dialog->setValue(0);
    }
}

} // namespace tallicor::reports
