#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace tallicor {

// "Central Log": the server this machine's calls also go to, the machine's name, a button that
// tries the connection, and a status line (calls waiting, the last delivery, the last error).
// Join and Leave change the call database's setting; the program's sender follows at once.
class CentralLogWindow : public QWidget
{
    Q_OBJECT
public:
    explicit CentralLogWindow(QWidget* parent = nullptr);

    // The call database whose setting the window shows; by default the program's own.
    void setDatabase(const QString& path);
    QString database() const { return m_path; }

    QLineEdit* txtConnection() const { return m_connection; }
    QLineEdit* txtMachine() const { return m_machine; }
    QPushButton* cmdTest() const { return m_test; }
    QPushButton* cmdJoin() const { return m_join; }
    QPushButton* cmdLeave() const { return m_leave; }
    QLabel* lblStatus() const { return m_status; }
    QLabel* lblTest() const { return m_testResult; }

    // Reads the setting and the queue again into the boxes and the status line.
    void refresh();

signals:
    // The database joined or left a central log: the sender is to start again.
    void settingChanged();
    // A test of the connection has ended; its result is in lblTest.
    void tested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void test();
    void joinLog();
    void leaveLog();
    void showStatus();

    QString m_path;
    QLineEdit* m_connection = nullptr;
    QLineEdit* m_machine = nullptr;
    QPushButton* m_test = nullptr;
    QPushButton* m_join = nullptr;
    QPushButton* m_leave = nullptr;
    QPushButton* m_close = nullptr;
    QLabel* m_testResult = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_timer = nullptr;
    bool m_testing = false;
};

} // namespace tallicor
