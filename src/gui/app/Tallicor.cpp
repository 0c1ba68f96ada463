#include "gui/app/Tallicor.h"

#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "app/SingleInstance.h"
#include "gui/app/TrayIcon.h"
#include "gui/common/Twips.h"
#include "gui/common/WindowRegistry.h"
#include "db/Database.h"
#include "gui/db/InfoCall.h"
#include "gui/db/Pin_Number.h"
#include "gui/db/PortSet.h"
#include "db/Schema.h"
#include "gui/db/TypeSetup.h"
#include "db/Values.h"
#include "gui/info/About.h"
#include "gui/info/Form4.h"
#include "info/HelpFile.h"
#include "monitor/CallInProgress.h"
#include "monitor/CallMonitor.h"
#include "monitor/CallWriter.h"
#include "monitor/Clock.h"
#include "monitor/ExitSignals.h"
#include "monitor/KeptCalls.h"
#include "monitor/LibraryProbe.h"
#include "gui/monitor/NewCall.h"
#include "gui/reports/Form1.h"
#include "stats/Budget.h"
#include "gui/stats/Statistics.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>

namespace tallicor {

namespace {

const QString kTitle = QStringLiteral("Tallicor");
const QString kKeptCallsBox = QStringLiteral("kept calls");

struct ToolbarButton
{
    const char* caption;
    const char* key;
    int image;
    const char* description;
    const char* toolTip;
};

const ToolbarButton kToolbar[] = {
    {"Set Port", "SetPort", 5, "Setup Tallicor", "Set Port Number to monitor"},
    {"Set Call Name", "NameCall", 6, "", "Set name to call"},
    {"Set Call Type", "TypeCall", 4, "", "Set type of call made"},
    {"Reports", "Reports", 3, "Reports", "Print Reports to Screen, Printer or File"},
    {"Help", "Help", 1, "Help", "How do I use Tallicor"},
    {"About", "About", 2, "About", "About Tallicor"},
};

} // namespace

// What the call monitor's tick reaches of the window.
class Tallicor::Host : public MonitorHost
{
public:
    explicit Host(Tallicor& window)
        : m_window(window)
    {
    }
    void setStatusText(int box, const QString& text) override
    {
        QLineEdit* edit = m_window.m_text[box - 1];
        edit->setText(text);
        edit->setCursorPosition(0);
    }
    void setTip(const QString& tip) override { m_window.m_tray->setTip(tip); }
    void StartCall() override { m_window.StartCall(); }
    void WriteCall() override { m_window.WriteCall(); }

private:
    Tallicor& m_window;
};

Tallicor::Tallicor(const Options& options, QWidget* parent)
    : QMainWindow(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
    , m_options(options)
    , m_tray(std::make_unique<TrayIcon>())
{
    setObjectName(QStringLiteral("Tallicor"));
    setWindowTitle(kTitle);
    setWindowIcon(icons::wristWatch());
    setProperty("helpTopic", 10);

    auto* client = new QWidget(this);
    client->setObjectName(QStringLiteral("client"));
    setCentralWidget(client);
    twips::setClientSize(client, 6660, 2490);

    m_timer1 = new QTimer(this);
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(1000);
    connect(m_timer1, &QTimer::timeout, this, &Tallicor::onTimer1);

    m_callMaster = makeSource(QStringLiteral("CallMaster"), QStringLiteral("OutBound"));
    m_systemDat = makeSource(QStringLiteral("SystemDat"), QStringLiteral("System"));
    m_calldata = makeSource(QStringLiteral("calldata"), QStringLiteral("OutBoundData"));

    if (!m_options.clock)
        m_systemClock = std::make_unique<SystemClock>();
    m_clock = m_options.clock ? m_options.clock : m_systemClock.get();
    if (!m_options.probe)
        m_libraryProbe = std::make_unique<LibraryProbe>(m_options.programDir);
    m_probe = m_options.probe ? m_options.probe : m_libraryProbe.get();
    auto tell = [this](const QString& message) {
        // While the program ends, what could not be logged is told in one last message instead.
        if (!m_ending)
            MessageBox::show(nullptr, kTitle, message);
    };
    m_writer = std::make_unique<CallWriter>(m_state, m_callMaster, m_calldata, *m_clock);
    // One box for a failure to log: once the calls are stored it says so instead.
    m_writer->setNotify([this](const QString& message) {
        if (!m_ending)
            MessageBox::show(nullptr, kTitle, message, kKeptCallsBox);
    });
    m_writer->setStoredNotify([] {
        MessageBox::retell(kKeptCallsBox, QStringLiteral("The calls that Tallicor could not log before are now "
                                                         "logged in the call database."));
    });
    m_inProgress = std::make_unique<CallInProgress>();
    // While calls wait to be logged the user has been told about the database's folder already;
    // the record failing there (a full disk) is one fault, told once.
    m_inProgress->setNotify([this, tell](const QString& message) {
        if (!m_writer->hasKept())
            tell(message);
    });
    // The monthly budget is looked at right after each call is stored.
    m_budget = std::make_unique<stats::BudgetWatch>(QString());
    m_budget->setNotify([this](const QString& title, const QString& text) {
        m_tray->showMessage(title, text);
        // Without a notification area the warning would reach no one.
        if (!TrayIcon::isAvailable())
            MessageBox::show(nullptr, kTitle, text);
    });
    m_writer->setLogged([this](const FinishedCall& call) {
        m_budget->callLogged(call.start);
        // An open statistics window takes the call in at once.
        if (Statistics* statistics = windows().find<Statistics>(); statistics && statistics->isVisible())
            statistics->refresh();
    });
    // The statistics' "today" is the monitor's.
    Statistics::setClock(m_options.clock);
    m_host = std::make_unique<Host>(*this);
    m_monitor = std::make_unique<CallMonitor>(m_state, MonitorSources{m_calldata, m_callMaster, m_systemDat}, *m_probe,
                                              *m_clock, *m_host, m_writer.get());
    m_monitor->setNotify(tell);

    buildMenus();
    buildToolbar();
    buildStatusDisplay();
    buildHiddenControls();

    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    twips::moveWindow(this, 1860, 2355);

    m_tray->setMenu(m_mnuBar);
    connect(m_tray.get(), &TrayIcon::showRequested, this, &Tallicor::maximise);
    qApp->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Tallicor::endSession);
#ifndef QT_NO_SESSIONMANAGER
    // The session manager asks before the session ends; the program may be killed after that
    // without reaching aboutToQuit.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { logCallAtEnd(false); });
#endif
}

Tallicor::~Tallicor()
{
    qApp->removeEventFilter(this);
    queryUnload();
}

DataSource* Tallicor::makeSource(const QString& name, const QString& table)
{
    auto* s = new DataSource(this);
    s->setObjectName(name);
    s->setConnect(QStringLiteral("Access"));
    s->setDatabaseName(schema::kDatabaseFile);
    s->setRecordSource(table);
    s->setReadOnly(false);
    s->setExclusive(false);
    return s;
}

void Tallicor::buildMenus()
{
    QMenuBar* bar = menuBar();
    auto addMenu = [bar](const QString& title, const QString& name, int topic) {
        QMenu* m = bar->addMenu(title);
        m->setObjectName(name);
        m->menuAction()->setObjectName(name);
        m->setProperty("helpTopic", topic);
        return m;
    };
    auto addItem = [this](QMenu* menu, const QString& caption, const QString& name, auto slot) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, slot);
        return a;
    };

    m_mnuBar = addMenu(QStringLiteral("&Main"), QStringLiteral("mnuBar"), 210);
    addItem(m_mnuBar, QStringLiteral("&Maximise"), QStringLiteral("Maximise"), [this] { maximise(); });
    addItem(m_mnuBar, QStringLiteral("M&inimise"), QStringLiteral("Minimise"), [this] { minimise(); });
    addItem(m_mnuBar, QStringLiteral("&Owners Name"), QStringLiteral("Register"), [] { windows().show<Pin_Number>(); });
    addItem(m_mnuBar, QStringLiteral("&Quit"), QStringLiteral("mnuMain"), [this] { quit(); });

    QMenu* settings = addMenu(QStringLiteral("&Settings"), QStringLiteral("Settings"), 220);
    addItem(settings, QStringLiteral("&Port Number"), QStringLiteral("PortSettings"), [this] { showPortSet(); });
    addItem(settings, QStringLiteral("Call &Setup"), QStringLiteral("CallSetup"), [] { windows().show<InfoCall>(); });
    addItem(settings, QStringLiteral("&Type Of Call Setup"), QStringLiteral("TypeCallSetup"),
            [] { windows().show<TypeSetup>(); });

    QMenu* reports = addMenu(QStringLiteral("&Reports"), QStringLiteral("ReportMenu"), 230);
    addItem(reports, QStringLiteral("&Reports"), QStringLiteral("Reports"), [] { windows().show<Form1>(); });
    addItem(reports, QStringLiteral("&Statistics"), QStringLiteral("Statistics"), [] { windows().show<Statistics>(); });

    QMenu* help = addMenu(QStringLiteral("&Help"), QStringLiteral("AboutTallicor"), 240);
    addItem(help, QStringLiteral("&Help"), QStringLiteral("Help"), [this] { sendF1(); });
    addItem(help, QStringLiteral("&About"), QStringLiteral("\u00c2bout"), [] { windows().show<About>(); });
}

void Tallicor::buildToolbar()
{
    m_toolbar = new QToolBar(centralWidget());
    m_toolbar->setObjectName(QStringLiteral("Toolbar1"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    m_toolbar->setIconSize(QSize(32, 32));
    m_toolbar->setContentsMargins(0, 0, 0, 0);
    m_toolbar->layout()->setContentsMargins(0, 0, 0, 0);
    m_toolbar->layout()->setSpacing(0);
    m_toolbar->setFocusPolicy(Qt::TabFocus);
    twips::place(m_toolbar, 0, 0, 6660, 840);
    for (const ToolbarButton& b : kToolbar) {
        QAction* a = m_toolbar->addAction(QIcon(icons::toolbarImage(b.image)), QString::fromLatin1(b.caption));
        a->setObjectName(QString::fromLatin1(b.key));
        a->setProperty("key", QString::fromLatin1(b.key));
        a->setProperty("image", b.image);
        a->setProperty("description", QString::fromLatin1(b.description));
        a->setToolTip(QString::fromLatin1(b.toolTip));
        QWidget* w = m_toolbar->widgetForAction(a);
        w->setObjectName(QString::fromLatin1(b.key));
        w->setFixedSize(twips::size(1110, 780));
        const QString key = QString::fromLatin1(b.key);
        connect(a, &QAction::triggered, this, [this, key] { toolbarButtonClick(key); });
    }
}

void Tallicor::buildStatusDisplay()
{
    QWidget* client = centralWidget();
    struct LabelSpec
    {
        const char* name;
        int l, t, w, h;
        const char* text;
        Qt::Alignment align;
    };
    const LabelSpec labels[] = {
        {"Label2", 600, 1080, 1575, 255, "Start Time of last call", Qt::AlignHCenter},
        {"Label3", 2640, 1080, 1575, 255, "Finish Time of last call", Qt::AlignHCenter},
        {"Label1", 4800, 1080, 1455, 255, "Length of last call", Qt::AlignLeft},
        {"Label4", 2880, 1800, 1215, 255, "Monitoring Port", Qt::AlignLeft},
    };
    for (const LabelSpec& s : labels) {
        auto* l = new QLabel(QString::fromLatin1(s.text), client);
        l->setObjectName(QString::fromLatin1(s.name));
        l->setAlignment(s.align | Qt::AlignTop);
        twips::place(l, s.l, s.t, s.w, s.h);
    }

    struct BoxSpec
    {
        const char* name;
        int l, t, w, h;
        Qt::Alignment align;
        QColor background;
        const char* font;
        const char* tag;
    };
    const BoxSpec boxes[] = {
        {"Text1", 480, 1320, 1815, 315, Qt::AlignHCenter, QColor(0, 255, 255), "Times New Roman", "Start Time of last call"},
        {"Text2", 2520, 1320, 1815, 315, Qt::AlignLeft, QColor(0, 255, 255), "Times New Roman", "Finish Time of last Call"},
        {"Text3", 4560, 1320, 1815, 315, Qt::AlignLeft, QColor(0, 255, 255), "Times New Roman", "Length of last Call"},
        {"Text4", 3240, 2040, 375, 285, Qt::AlignHCenter, QColor(255, 255, 0), "MS Sans Serif", "Port Tallicor is Monitoring"},
    };
    int i = 0;
    for (const BoxSpec& s : boxes) {
        auto* box = new QLineEdit(client);
        box->setObjectName(QString::fromLatin1(s.name));
        // Locked: the text can be selected and copied but not changed.
        box->setReadOnly(true);
        box->setAlignment(s.align | Qt::AlignVCenter);
        box->setFont(tableFont(QString::fromLatin1(s.font), 8.25, true));
        setColours(box, s.background, Qt::black);
        box->setProperty("tag", QString::fromLatin1(s.tag));
        box->setTextMargins(0, 0, 0, 0);
        twips::place(box, s.l, s.t, s.w, s.h);
        m_text[i++] = box;
    }
}

void Tallicor::buildHiddenControls()
{
    QWidget* client = centralWidget();
    // Below the client area, so never seen; Tab still reaches them.
    m_command1 = new QPushButton(QStringLiteral("Status = True"), client);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 1200, 3120, 1215, 495);
    connect(m_command1, &QPushButton::clicked, this, [this] { m_state.Status = QVariant(VbTrue); });

    m_command2 = new QPushButton(QStringLiteral("Status = False"), client);
    m_command2->setObjectName(QStringLiteral("Command2"));
    twips::place(m_command2, 2880, 3120, 1335, 495);
    connect(m_command2, &QPushButton::clicked, this, [this] { m_state.Status = QVariant(VbFalse); });

    auto* pichook = new QWidget(client);
    pichook->setObjectName(QStringLiteral("pichook"));
    twips::place(pichook, 4680, 3120, 855, 555);
    pichook->hide();

    for (QPushButton* b : {m_command1, m_command2})
        b->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(m_text[0], m_text[1]);
    setTabOrder(m_text[1], m_text[2]);
    setTabOrder(m_text[2], m_text[3]);
    setTabOrder(m_text[3], m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_toolbar);
}

Tallicor::StartResult Tallicor::start()
{
    if (!load())
        return m_secondInstance ? StartResult::SecondInstance : StartResult::Failed;
    if (!openDataSources())
        return StartResult::Failed;
    // A program ended by the system (shutdown, log-off, Ctrl+C) ends as through "&Quit".
    connect(ExitSignals::instance(), &ExitSignals::exitRequested, this, &Tallicor::endOnSignal, Qt::UniqueConnection);
    // Started up: from now on no lock another program holds may keep the tick or a window waiting.
    Database::setBusyTimeout(Database::kRunningBusyTimeoutMs);
    storeKeptCalls();
    initialize();
    recoverCall();
    // Refusing the licence agreement ends the program without logging anything. The window's
    // own handler runs first and only asks the event loop to end, so this comes before the end.
    if (Form4* licence = windows().find<Form4>())
        connect(licence->Command2(), &QPushButton::clicked, this, &Tallicor::stopLogging);
    // Without a notification area the hidden window could never be reached again.
    m_tray->ifNoAreaAfter(m_options.trayWaitMs, [this] { maximise(); });
    trace(QStringLiteral("started"));
    return StartResult::Running;
}

bool Tallicor::load()
{
    m_state.InCall = VbFalse;
    trace(QStringLiteral("InCall"));

    m_tray->add(windowIcon(), kTitle);
    trace(QStringLiteral("tray"));

    hide();
    trace(QStringLiteral("hide"));

    // No task list to leave on this platform; the window has no taskbar button of its own.
    trace(QStringLiteral("tasklist"));

    const QString dir = m_options.programDir.isEmpty() ? QCoreApplication::applicationDirPath() : m_options.programDir;
    if (!QDir::setCurrent(dir)) {
        MessageBox::showAndWait(nullptr, kTitle,
                                QStringLiteral("Tallicor cannot make its own folder \"%1\" the current folder, so it "
                                               "cannot find its call database. Tallicor will now close.")
                                    .arg(QDir::toNativeSeparators(dir)));
        queryUnload();
        return false;
    }
    trace(QStringLiteral("chdir"));

    m_instance = std::make_unique<SingleInstance>(
        m_options.lockPath.isEmpty() ? SingleInstance::defaultLockPath() : m_options.lockPath);
    if (!m_instance->acquire()) {
        trace(QStringLiteral("second instance"));
        m_secondInstance = true;
        // The running copy shows its main window, as a double click on its icon does.
        m_instance->askRunningToShow();
        queryUnload();
        return false;
    }
    trace(QStringLiteral("instance"));
    connect(m_instance.get(), &SingleInstance::showRequested, this, &Tallicor::maximise);

    SetUpHelp();
    trace(QStringLiteral("SetUpHelp"));
    m_timer1->start();
    return true;
}

bool Tallicor::openDataSources()
{
    const QString path = QDir::current().absoluteFilePath(schema::kDatabaseFile);
    bool damaged = false;
    QString problem = schema::checkDatabase(path, &damaged);
    // A damaged file that can still be read is used for reading only: the calls are watched
    // and kept beside it, never written into it, until it is mended.
    const QString damage = damaged ? problem : QString();
    if (damaged)
        problem.clear();
    if (problem.isEmpty()) {
        for (DataSource* s : {m_callMaster, m_systemDat, m_calldata}) {
            if (!s->open()) {
                problem = damaged ? damage : s->lastError();
                break;
            }
        }
    }
    if (!problem.isEmpty()) {
        trace(QStringLiteral("database fault"));
        MessageBox::showAndWait(nullptr, kTitle, problem + QStringLiteral("\n\nTallicor will now close."));
        m_timer1->stop();
        queryUnload();
        return false;
    }
    if (damaged) {
        trace(QStringLiteral("damaged"));
        MessageBox::show(nullptr, kTitle,
                         damage
                             + QStringLiteral("\n\nUntil then Tallicor goes on watching the line and keeps every "
                                              "call there."),
                         kKeptCallsBox);
        Database::refuseWrites(m_calldata->filePath(),
                               QStringLiteral("the call database is damaged (malformed), so nothing is written into "
                                              "it until it is mended."));
        m_writer->failureTold();
    }
    trace(QStringLiteral("sources"));
    m_budget->setDatabasePath(path);
    return true;
}

void Tallicor::recoverCall()
{
    m_inProgress->setPath(QFileInfo(m_calldata->filePath()).dir().filePath(CallInProgress::kFileName));
    QString error;
    const std::optional<CallInProgress::Record> record = m_inProgress->load(&error);
    if (!error.isEmpty())
        MessageBox::show(nullptr, kTitle, error);
    if (!record)
        return;
    // A run ended between logging the call and removing its record: the call is in the log.
    bool logged = false;
    if (!m_writer->isLogged(record->start, &logged, &error)) {
        MessageBox::show(nullptr, kTitle,
                         QStringLiteral("Tallicor was ended during a call, and cannot tell whether the call is in the "
                                        "call database: %1\n\nThe record of the call is kept in \"%2\".")
                             .arg(CallWriter::reasonFor(error), QDir::toNativeSeparators(m_inProgress->path())));
        return;
    }
    if (logged) {
        m_inProgress->clear(&error);
        return;
    }

    // A quick restart in the middle of a connection: the same call goes on, one row in the end.
    const std::optional<qint16> port = CallMonitor::probePort(m_systemDat->field(QStringLiteral("PortNumber")));
    if (port && m_probe->modem(*port) == VbTrue) {
        m_state.CallStart = record->start;
        m_state.CallFinish = record->seen;
        m_state.InCall = VbTrue;
        m_state.Status = QVariant(VbTrue);
        m_inProgress->adopt(*record);
        NewCall* dialog = windows().show<NewCall>();
        if (record->choice)
            dialog->setChoice(*record->choice);
        return;
    }

    // The line went down while the program was away: the call ends when it was last seen.
    FinishedCall call;
    call.start = record->start;
    call.finish = record->seen;
    // A dialog closed during the call gives what a freshly loaded one shows, as at a call's end.
    call.choice = record->choice ? *record->choice : windows().window<NewCall>()->choice();
    m_state.CallStart = call.start;
    m_state.CallFinish = call.finish;
    m_state.LastLength = lengthText(call.start, call.finish);
    // A call the database will not take yet is kept by the writer, and told by it; its record
    // stays until the next call's replaces it, so that a kill meanwhile still does not lose it.
    if (m_writer->logCall(call) != CallWriter::Result::Logged)
        return;
    MessageBox::show(nullptr, kTitle,
                     QStringLiteral("Tallicor was ended during a call. The call has been logged, ending when it was "
                                    "last seen connected: %1.")
                         .arg(CallWriter::describe(call)));
    if (!m_inProgress->clear(&error))
        MessageBox::show(nullptr, kTitle,
                         QStringLiteral("Tallicor could not remove the record of the call in progress \"%1\": %2")
                             .arg(QDir::toNativeSeparators(m_inProgress->path()), error));
}

void Tallicor::followCall()
{
    // Read without loading the dialog: one its close box unloaded gives what a fresh one shows.
    const NewCall* dialog = windows().find<NewCall>();
    m_inProgress->follow(m_state, dialog ? std::optional<CallChoice>(dialog->choice()) : std::nullopt);
}

void Tallicor::initialize()
{
    trace(QStringLiteral("Initialize"));
    if (equalsTrue(m_systemDat->field(QStringLiteral("New Install"))))
        windows().show<Form4>();
}

void Tallicor::activate()
{
    trace(QStringLiteral("Activate"));
    bool ok = m_calldata->refresh();
    ok = m_callMaster->refresh() && ok;
    ok = m_systemDat->refresh() && ok;
    if (!ok) {
        for (DataSource* s : {m_calldata, m_callMaster, m_systemDat}) {
            if (!s->lastError().isEmpty()) {
                MessageBox::show(this, kTitle, QStringLiteral("The call database could not be read: %1").arg(s->lastError()));
                break;
            }
        }
    }
    if (equalsEmptyText(m_systemDat->field(QStringLiteral("Registered Name"))))
        windows().show<Pin_Number>();
}

void Tallicor::queryUnload()
{
    if (m_unloaded)
        return;
    m_unloaded = true;
    m_tray->remove();
    // Every source of every window closes, the hidden New call dialog's too: the last to let go
    // of the file checkpoints its log, so that no call is left only in the "-wal" file.
    m_writer->closeStatements();
    for (DataSource* s : {m_callMaster, m_systemDat, m_calldata})
        s->close();
    // A copy that ended as the second one made no windows: the sources open are the running copy's.
    if (!m_secondInstance) {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            for (DataSource* s : w->findChildren<DataSource*>())
                s->close();
        }
    }
    if (m_instance)
        m_instance->release();
}

void Tallicor::storeKeptCalls()
{
    // Calls an earlier run could not log wait in the kept-calls file; they come first.
    QString error;
    if (!m_writer->useKeptFile(KeptCalls::pathFor(m_calldata->filePath()), &error))
        MessageBox::show(nullptr, kTitle,
                         QStringLiteral("Tallicor could not read the calls an earlier run kept: %1 The file is left as "
                                        "it is.")
                             .arg(error));
    const QList<FinishedCall> earlier = m_writer->kept();
    if (earlier.isEmpty() || !m_writer->retryKept())
        return;
    QStringList calls;
    for (const FinishedCall& call : earlier)
        calls.append(QStringLiteral("  ") + CallWriter::describe(call));
    MessageBox::show(nullptr, kTitle,
                     QStringLiteral("The calls that Tallicor could not log before it last ended are now in the "
                                    "call database:\n\n%1")
                         .arg(calls.join(QLatin1Char('\n'))));
}

void Tallicor::quit()
{
    end(true);
}

void Tallicor::endOnSignal()
{
    end(false);
}

void Tallicor::end(bool mayWait)
{
    logCallAtEnd(mayWait);
    queryUnload();
    hide();
    QCoreApplication::quit();
}

void Tallicor::endSession()
{
    logCallAtEnd(false);
    queryUnload();
}

void Tallicor::endWithoutLogging()
{
    stopLogging();
    QCoreApplication::exit(0);
}

void Tallicor::stopLogging()
{
    m_endWithoutLogging = true;
    m_timer1->stop();
    m_state.InCall = VbFalse;
    m_writer->dropKept();
    followCall();
}

void Tallicor::logCallAtEnd(bool mayWait)
{
    if (m_unloaded || m_endWithoutLogging || !m_calldata->isOpen())
        return;
    m_ending = true;
    // A call still going on ends now: its finish is this moment.
    WriteCall();
    followCall();
    if (m_writer->hasKept() && !m_writer->retryKept()) {
        QStringList calls;
        for (const FinishedCall& call : m_writer->kept())
            calls.append(QStringLiteral("  ") + CallWriter::describe(call));
        const QString keptFile = QDir::toNativeSeparators(m_writer->keptFile());
        const bool inFile = !keptFile.isEmpty() && QFileInfo::exists(m_writer->keptFile());
        const QString text =
            QStringLiteral("Tallicor is ending, and these calls could not be logged in the call database \"%1\":\n\n%2"
                           "\n\n%3")
                .arg(QDir::toNativeSeparators(m_calldata->filePath()), calls.join(QLatin1Char('\n')),
                     inFile ? QStringLiteral("They are kept in the file \"%1\" and are logged when Tallicor next "
                                             "starts.")
                                  .arg(keptFile)
                            : QStringLiteral("Please note them down."));
        // A signal or the end of the session must not wait for a click that may never come.
        if (mayWait)
            MessageBox::showAndWait(nullptr, kTitle, text);
        else
            qWarning("%s", qPrintable(text));
    }
    m_ending = false;
}

void Tallicor::showPortSet()
{
    PortSet* w = windows().show<PortSet>();
    connect(w, &PortSet::portStored, this, &Tallicor::portStored, Qt::UniqueConnection);
}

void Tallicor::portStored()
{
    // The tick reads the port from SystemDat, which is otherwise re-read only when the window is
    // shown or a call goes on: without this a port chosen while the window is hidden would not
    // be watched, and a call on it missed.
    if (!m_systemDat->refresh())
        MessageBox::show(nullptr, kTitle, QStringLiteral("The call database could not be read: %1").arg(m_systemDat->lastError()));
}

void Tallicor::maximise()
{
    const bool wasHidden = !isVisible();
    WindowRegistry::showWindow(this);
    // Shown from hidden is an activation, whenever (and whether) the platform reports one.
    if (wasHidden) {
        m_lastActive = this;
        activate();
    }
}

void Tallicor::minimise()
{
    hide();
}

void Tallicor::toolbarButtonClick(const QString& key)
{
    if (key == QLatin1String("SetPort"))
        showPortSet();
    else if (key == QLatin1String("NameCall"))
        windows().show<InfoCall>();
    else if (key == QLatin1String("TypeCall"))
        windows().show<TypeSetup>();
    else if (key == QLatin1String("Reports"))
        windows().show<Form1>();
    else if (key == QLatin1String("Help"))
        sendF1();
    else if (key == QLatin1String("About"))
        windows().show<About>();
}

void Tallicor::sendF1()
{
    // Posted, so the key is handled after the click, by whichever window then has the focus.
    QWidget* target = QApplication::focusWidget();
    if (!target)
        target = this;
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_F1, Qt::NoModifier));
    QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyRelease, Qt::Key_F1, Qt::NoModifier));
}

void Tallicor::StartCall()
{
    if (m_monitor->startCall())
        windows().show<NewCall>();
}

void Tallicor::WriteCall()
{
    const bool inCall = equalsTrue(QVariant(int(m_state.InCall)));
    // Reading a box of a dialog that was closed loads it again, without showing it.
    m_writer->writeCall([] { return windows().window<NewCall>()->choice(); });
    if (inCall) {
        m_text[2]->setText(lengthText(m_state.CallStart, m_state.CallFinish));
        m_text[2]->setCursorPosition(0);
    }
}

void Tallicor::onTimer1()
{
    if (m_unloaded || m_endWithoutLogging)
        return;
    m_monitor->tick();
    followCall();
    // A probe library that cannot be used is told once; its probes count as not connected.
    if (m_libraryProbe) {
        const QString problem = m_libraryProbe->takeLoadError();
        if (!problem.isEmpty())
            MessageBox::show(nullptr, kTitle, problem);
        // So is a settings file of the probe that it cannot follow.
        const QString settings = m_libraryProbe->takeSettingsProblem();
        if (!settings.isEmpty())
            MessageBox::show(nullptr, kTitle, settings);
    }
}

void Tallicor::closeEvent(QCloseEvent* event)
{
    // Window managers may draw a close box although the window asks for none.
    if (event->spontaneous()) {
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

bool Tallicor::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate) {
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->isWindow()) {
            // Activate also runs when the user moves to the window from another window of the
            // program, not on a return from another program.
            if (w == this && m_lastActive != this && !m_unloaded)
                activate();
            m_lastActive = w;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

} // namespace tallicor
