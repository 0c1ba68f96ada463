#pragma once

#include "db/DataSource.h"
#include "db/DatabaseCheck.h"
#include "monitor/CallSession.h"

#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <memory>

class QLabel;
class QMenu;
class QPushButton;
class QToolBar;

namespace tallicor {

class Clock;
class LineProbe;
class NewCall;
class SingleInstance;
class TrayIcon;
namespace stats {
class BudgetWatch;
}

// How the main window is set up; tests point it at their own folder, probe and clock.
struct TallicorOptions
{
    // The program's own directory; made current at start-up. Empty: where the program is.
    QString programDir;
    // The single-instance lock. Empty: the user's default.
    QString lockPath;
    // The line probe, not owned. Null: the probe library in the program's own directory.
    LineProbe* probe = nullptr;
    // Where the call monitor reads the time, not owned. Null: the system's local time.
    const Clock* clock = nullptr;
    // How long start-up waits for a notification area to come before it shows the window.
    int trayWaitMs = 0;
};

// The main window: loaded at start-up, hidden or shown, never unloaded until the program ends.
// It owns the tray icon, the menus, toolbar and status display, Timer1 and its three data
// sources over the call database. The call session it owns does the rest of a call's life, and
// reaches the windows only through CallSessionHost, which the window implements.
class Tallicor : public QMainWindow, private CallSessionHost
{
    Q_OBJECT
public:
    using Options = TallicorOptions;

    enum class StartResult { Running, SecondInstance, Failed };

    explicit Tallicor(const Options& options = {}, QWidget* parent = nullptr);
    ~Tallicor() override;

    // Start-up in its fixed order: the Load steps, then the data sources, then the licence
    // test. On anything but Running the program ends with the returned result.
    StartResult start();

    // What start-up did, in order, for checking the order itself.
    QStringList startupTrace() const { return m_trace; }

    // The call monitor's operations, done by the call session.
    void StartCall();
    void WriteCall();
    // One tick of Timer1; public so that tests drive the monitor without waiting.
    void onTimer1();

    // Logs a call in progress (its finish now), unloads the window (QueryUnload removes the
    // tray icon) and ends the program. Calls still not logged are named in a last message; ended
    // by a signal, the program does not wait for it to be read.
    void quit();
    // The user's session is ending: a call in progress is logged with its finish now.
    void endSession();
    // Ends the program at once without logging anything: a call in progress and calls kept from
    // a failed write are dropped. For the licence agreement's "I DO NOT Accept" (its button is
    // also watched from start-up, so either way nothing is logged).
    void endWithoutLogging();

    CallSession* session() const { return m_session.get(); }
    CallState& state() { return m_session->state(); }
    DataSource* CallMaster() const { return m_callMaster; }
    DataSource* SystemDat() const { return m_systemDat; }
    DataSource* calldata() const { return m_calldata; }
    TrayIcon* trayIcon() const { return m_tray.get(); }
    CallMonitor* monitor() const { return m_session->monitor(); }
    CallWriter* writer() const { return m_session->writer(); }
    CallInProgress* inProgress() const { return m_session->inProgress(); }
    QTimer* Timer1() const { return m_timer1; }
    // The quick check of the call database, started after the first tick; null before.
    const DatabaseCheck* databaseCheck() const { return m_check.get(); }
    QMenu* mainMenu() const { return m_mnuBar; }
    // The menu bar, the toolbar and the status boxes are made the first time the window shows
    // (or one is asked for here): their pictures and the laying out of their text load image
    // plugins, fonts and text shaping, which a program that stays hidden in the notification
    // area never needs. Until then what each box is to show is kept beside it; the menus
    // themselves (the tray's among them) are there from the start.
    QToolBar* Toolbar1();
    QLineEdit* Text1() { return statusBox(0); }
    QLineEdit* Text2() { return statusBox(1); }
    QLineEdit* Text3() { return statusBox(2); }
    QLineEdit* Text4() { return statusBox(3); }
    // Makes them now, as the first showing does; nothing when they are there.
    void buildShownParts();
    void setVisible(bool visible) override;

    // The toolbar's dispatch on a button's key: exact, case-sensitive, first match acts.
    void toolbarButtonClick(const QString& key);
    // Puts one F1 press into the program's own input, handled after the current event.
    void sendF1();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The title bar's close box (and the window manager's close key) is refused: the window has
    // no close box of its own, and only "&Quit" ends the program. A close asked for by the
    // program itself, as when the application quits, goes through.
    void closeEvent(QCloseEvent* event) override;

private:
    // The session's side of the windows.
    void setStatusText(int box, const QString& text) override;
    void setTip(const QString& tip) override;
    void setCentralStatus(const QString& text) override;
    void askWhomCallIsTo(const std::optional<CallChoice>& boxes) override;
    CallChoice freshChoice() override;
    void tell(Message how, const QString& text) override;
    void callLogged(const FinishedCall& call) override;
    void endProgram() override;

    void buildMenus();
    void showCentralLog();
    void buildToolbar();
    void buildStatusDisplay();
    void buildStatusBoxes();
    void buildHiddenControls();
    bool load();
    bool openDataSources();
    void databaseFoundDamaged(const QString& damage);
    void startDatabaseCheck();
    void initialize();
    void activate();
    void queryUnload();
    void maximise();
    void minimise();
    void showPortSet();
    void portStored();
    void stopLogging();
    NewCall* newCallDialog();
    void trace(const QString& step) { m_trace.append(step); }

    Options m_options;
    std::unique_ptr<CallSession> m_session;
    std::unique_ptr<stats::BudgetWatch> m_budget;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<SingleInstance> m_instance;
    QTimer* m_timer1 = nullptr;
    DataSource* m_callMaster = nullptr;
    DataSource* m_systemDat = nullptr;
    DataSource* m_calldata = nullptr;
    QMenu* m_mnuBar = nullptr;
    QLabel* m_centralStatus = nullptr; // calls waiting for the central log, once there were any
    QToolBar* m_toolbar = nullptr; // null until buildShownParts
    QList<QMenu*> m_menus; // the menu bar's, in order
    QLineEdit* statusBox(int index);
    // Once the start-up check's thread is done with the whole log.
    void giveBackFreedMemory();
    QLineEdit* m_text[4] = {}; // null until buildShownParts
    QString m_boxText[4]; // what each of m_text holds, or is to hold once made
    // Whether each box's cursor stands at its start, told by the box from the first tick after
    // it was made.
    bool m_boxAtStart[4] = {};
    bool m_boxFollowed[4] = {};
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
    QPointer<QWidget> m_lastActive;
    double m_askedAbout = 0;                 // the start of the call the New call dialog asked about
    std::optional<FinishedCall> m_endedCall; // that call, logged while the dialog was still open
    QPointer<NewCall> m_newCall; // the dialog whose boxes the session is told of
    bool m_unloaded = false;
    bool m_started = false; // start-up has succeeded: the tick runs
    bool m_secondInstance = false;
    QString m_databasePath; // once the sources are open
    bool m_databaseDamaged = false;
    std::unique_ptr<DatabaseCheck> m_check;
    QStringList m_trace;
};

} // namespace tallicor
