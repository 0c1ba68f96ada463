#pragma once

#include <QDateTime>
#include <QSet>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTextBrowser;
class QUrl;

namespace tallicor {

// The program's help viewer: shows the help file (HTML whose topics are anchors named by their
// numbers, <a name="10">) at a topic or at its contents. There is one viewer; every request
// reuses it and brings it to the front. A missing help file or topic is told on the viewer's
// message line, and nothing else changes.
class HelpViewer : public QWidget
{
    Q_OBJECT
public:
    explicit HelpViewer(QWidget* parent = nullptr);

    // Both read the help file anew when it changed since it was last read.
    void showTopic(int topic);
    void showContents();

    // The topic shown, or -1 for the contents (or when nothing could be shown).
    int currentTopic() const { return m_topic; }
    // The line that tells what went wrong with the last request; empty when all went well.
    QString message() const;
    QTextBrowser* browser() const { return m_browser; }

private:
    bool load();
    void fail(const QString& line);
    void goTo(const QString& anchor, bool remember);
    void followLink(const QUrl& url);
    void back();

    QLabel* m_message;
    QPushButton* m_contents;
    QPushButton* m_back;
    QTextBrowser* m_browser;

    QString m_loadedPath;
    QDateTime m_loadedStamp;
    qint64 m_loadedSize = -1;
    QSet<QString> m_anchors;
    QString m_anchor;
    QStringList m_history;
    int m_topic = -1;
};

// Open the program's help file at a topic, or at its contents, without blocking.
void showHelpTopic(int topic);
void showHelpContents();

} // namespace tallicor
