#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QTimer>
#include <functional>

class QWidget;

namespace tallicor::reports {

class RunControl;

// The progress window of a report that is still being made: it appears once the work has
// lasted half a second (a short report never shows it), follows how far the work has got and
// offers a Cancel button. It goes away with this object.
class RunProgress : public QObject
{
    Q_OBJECT
public:
    struct Source
    {
        std::function<qint64()> done;
        std::function<qint64()> total; // 0 while not known
        std::function<void()> cancel;
    };

    RunProgress(QWidget* parent, const QString& text, Source source);
    // Follows a control that may not exist yet (it is read each time).
    RunProgress(QWidget* parent, const QString& text, std::function<const RunControl*()> control,
                std::function<void()> cancel);
    ~RunProgress() override;

    static constexpr int kShowAfterMs = 500;

private:
    void update();

    Source m_source;
    QPointer<QProgressDialog> m_dialog; // a child of the same window, which may go first
    QTimer m_poll;
};

} // namespace tallicor::reports
