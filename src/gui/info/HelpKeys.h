#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QApplication;
class QWidget;

namespace tallicor {

// The topic F1 opens when the given widget holds the focus: the "helpTopic" property (int) of
// its window, or, while one of that window's menu titles is highlighted or its menu is open,
// the title's own "helpTopic" (carried by the title's QMenu). No topic means the contents.
std::optional<int> helpTopicFor(QWidget* focus);

// Catches F1 anywhere in the program, typed or posted, and opens help at the topic of the
// window holding the focus.
class HelpKeyFilter : public QObject
{
    Q_OBJECT
public:
    // What the filter does with the topic it found; by default it opens the help viewer.
    using Opener = std::function<void(std::optional<int> topic)>;

    explicit HelpKeyFilter(QObject* parent = nullptr);
    void setOpener(Opener opener) { m_opener = std::move(opener); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Opener m_opener;
};

// Installs the program's F1 handling on the application, once however often it is called.
HelpKeyFilter* installHelpKeys(QApplication* app);

// Opens help for a topic found by helpTopicFor: the topic, or the contents.
void openHelp(std::optional<int> topic);

} // namespace tallicor
