#pragma once

#include <QPointer>
#include "db/DataSource.h"
#include <QWidget>

class QLabel;
class QToolButton;

namespace tallicor {

class DataSource;

// The visible bar of an editor's data source: first, previous, next and last arrows with the
// source's caption between them. A move that fails (a row that cannot be stored) is reported
// through the source's errorOccurred signal and leaves the form as it was.
class DataControl : public QWidget
{
    Q_OBJECT
public:
    explicit DataControl(DataSource* source, QWidget* parent = nullptr);

    DataSource* source() const { return m_source; }
    void setCaption(const QString& caption);
    QString caption() const;

    QToolButton* firstButton() const { return m_first; }
    QToolButton* previousButton() const { return m_previous; }
    QToolButton* nextButton() const { return m_next; }
    QToolButton* lastButton() const { return m_last; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<DataSource> m_source;
    QToolButton* m_first;
    QToolButton* m_previous;
    QToolButton* m_next;
    QToolButton* m_last;
    QLabel* m_caption;
};

} // namespace tallicor
