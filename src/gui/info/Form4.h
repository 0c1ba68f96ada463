#pragma once

#include <QWidget>
#include <functional>

class QPushButton;

namespace tallicor {

class DataSource;
class RtfView;

// The licence agreement, shown at start-up while `New Install` is true. "I Accept" stores
// `New Install` false and hides the window; "I DO NOT Accept" ends the program at once,
// storing nothing; the close box unloads the window and stores nothing, so the agreement comes
// back at the next start.
class Form4 : public QWidget
{
    Q_OBJECT
public:
    explicit Form4(QWidget* parent = nullptr);

    // How "I DO NOT Accept" ends the program; by default it leaves the event loop at once.
    // Tests put a recorder here.
    using EndProgram = std::function<void()>;
    static void setEndProgram(EndProgram end);

    RtfView* RichTextBox1() const { return m_richTextBox1; }
    QPushButton* Command1() const { return m_command1; }
    QPushButton* Command2() const { return m_command2; }
    DataSource* System() const { return m_system; }

private:
    void command1Click();
    void command2Click();

    RtfView* m_richTextBox1;
    QPushButton* m_command1;
    QPushButton* m_command2;
    DataSource* m_system;
};

} // namespace tallicor
