#include "gui/app/Tallicor.h"

#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "gui/common/ProgramWindows.h"
#include "app/SingleInstance.h"
#include "gui/app/TrayIcon.h"
#include "gui/common/Twips.h"
#include "gui/common/WindowRegistry.h"
#include "gui/central/CentralLogWindow.h"
#include "db/Database.h"
#include "gui/db/InfoCall.h"
#include "gui/db/Pin_Number.h"
#include "gui/db/PortSet.h"
#include "db/DataSource.h"
#include "db/DatabaseCheck.h"
#include "db/Schema.h"
#include "db/SchemaNames.h"
#include "gui/db/TypeSetup.h"
#include "db/Values.h"
#include "gui/info/About.h"
#include "gui/info/Form4.h"
#include "info/HelpFile.h"
#include "gui/monitor/NewCall.h"
#include "gui/reports/Form1.h"
#include "stats/Budget.h"
#include "gui/stats/Statistics.h"
#include "gui/tariffs/Tariffs.h"

#include <QAction>
#include <QStatusBar>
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

#ifdef __GLIBC__
#include <malloc.h>
#endif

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

    m_callMaster = makeSource(this, QStringLiteral("CallMaster"), schema::table::OutBound);
    m_systemDat = makeSource(this, QStringLiteral("SystemDat"), schema::table::System);
    m_calldata = makeSource(this, QStringLiteral("calldata"), schema::table::OutBoundData);

    CallSessionHost& host = *this;
    const CallSession::Options sessionOptions{m_options.programDir, m_options.probe, m_options.clock};
    m_session = std::make_unique<CallSession>(MonitorSources{m_calldata, m_callMaster, m_systemDat}, host,
                                              sessionOptions);
    // The monthly budget, told of each call as it is logged.
    m_budget = std::make_unique<stats::BudgetWatch>(QString());
    m_budget->setNotify([this](const QString& title, const QString& text) {
        m_tray->showMessage(title, text);
        // Without a notification area the warning would reach no one.
        if (!TrayIcon::isAvailable())
            MessageBox::show(nullptr, kTitle, text);
    });
    // The statistics' "today" is the monitor's.
    Statistics::setClock(m_options.clock);

    buildMenus();
    buildStatusDisplay();
    buildHiddenControls();

    setWindowFlag(Qt::WindowCloseButtonHint, false);
    setWindowFlag(Qt::WindowMinMaxButtonsHint, false);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    twips::moveWindow(this, 1860, 2355);

    m_tray->setMenu(m_mnuBar);
    connect(m_tray.get(), &TrayIcon::showRequested, this, &Tallicor::maximise);
    filterProgramEvents(this, {QEvent::WindowActivate});
    connect(qApp, &QCoreApplication::aboutToQuit, this, &Tallicor::endSession);
#ifndef QT_NO_SESSIONMANAGER
    // The session manager asks before the session ends, and at a save of the session that
    // goes on: the call in progress is made durable then, for the program may be killed after
    // that without reaching aboutToQuit, and it is logged once, when the program really ends
    // (or at the next start, after a kill).
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this] { m_session->saveSession(); });
#endif
}

Tallicor::~Tallicor()
{
    stopFilteringProgramEvents(this);
    queryUnload();
    // The dialog outlives the window; it must not tell a session that is gone.
    if (m_newCall)
        disconnect(m_newCall, nullptr, this, nullptr);
}

void Tallicor::buildMenus()
{
    // The menus are made now (the first is the tray's too); the menu bar that shows them is
    // made with the rest of what only a shown window needs.
    auto addMenu = [this](const QString& title, const QString& name, int topic) {
        auto* m = new QMenu(title, this);
        m_menus.append(m);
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
    addItem(settings, QStringLiteral("T&ariffs"), QStringLiteral("TariffSetup"), [] { windows().show<Tariffs>(); });
    addItem(settings, QStringLiteral("Central &Log\u2026"), QStringLiteral("CentralLog"), [this] { showCentralLog(); });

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
    // Beneath the rest, where it stood when made first.
    m_toolbar->lower();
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

}

QLineEdit* Tallicor::statusBox(int index)
{
    buildShownParts();
    return m_text[index];
}

QToolBar* Tallicor::Toolbar1()
{
    buildShownParts();
    return m_toolbar;
}

void Tallicor::setVisible(bool visible)
{
    if (visible)
        buildShownParts();
    QMainWindow::setVisible(visible);
}

void Tallicor::buildShownParts()
{
    if (m_text[0])
        return;
    QMenuBar* bar = menuBar();
    for (QMenu* m : std::as_const(m_menus))
        bar->addMenu(m);
    buildToolbar();
    buildStatusBoxes();
    setTabOrder(m_text[0], m_text[1]);
    setTabOrder(m_text[1], m_text[2]);
    setTabOrder(m_text[2], m_text[3]);
    setTabOrder(m_text[3], m_command1);
    setTabOrder(m_command1, m_command2);
    setTabOrder(m_command2, m_toolbar);
    // Shown already (a window shown through its parent's show, or by a test): laid out now.
    if (centralWidget()->isVisible()) {
        m_toolbar->show();
        for (QLineEdit* box : m_text)
            box->show();
    }
}

void Tallicor::buildStatusBoxes()
{
    QWidget* client = centralWidget();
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
        // Stacked and reached by Tab where they stood when made with the rest.
        box->stackUnder(m_command1);
        box->setText(m_boxText[i]);
        box->setCursorPosition(0);
        QString* shown = &m_boxText[i];
        connect(box, &QLineEdit::textChanged, this, [shown](const QString& text) { *shown = text; });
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
    connect(m_command1, &QPushButton::clicked, this, [this] { state().Status = QVariant(VbTrue); });

    m_command2 = new QPushButton(QStringLiteral("Status = False"), client);
    m_command2->setObjectName(QStringLiteral("Command2"));
    twips::place(m_command2, 2880, 3120, 1335, 495);
    connect(m_command2, &QPushButton::clicked, this, [this] { state().Status = QVariant(VbFalse); });

    auto* pichook = new QWidget(client);
    pichook->setObjectName(QStringLiteral("pichook"));
    twips::place(pichook, 4680, 3120, 855, 555);
    pichook->hide();

    for (QPushButton* b : {m_command1, m_command2})
        b->setFocusPolicy(Qt::StrongFocus);
}

Tallicor::StartResult Tallicor::start()
{
    if (!load())
        return m_secondInstance ? StartResult::SecondInstance : StartResult::Failed;
    if (!openDataSources())
        return StartResult::Failed;
    // Started up: from now on no lock another program holds may keep the tick or a window waiting.
    Database::setBusyTimeout(Database::kRunningBusyTimeoutMs);
    m_session->start();
    initialize();
    m_session->recoverCall();
    // Refusing the licence agreement ends the program without logging anything. The window's
    // own handler runs first and only asks the event loop to end, so this comes before the end.
    if (Form4* licence = windows().find<Form4>())
        connect(licence->Command2(), &QPushButton::clicked, this, &Tallicor::stopLogging);
    // Without a notification area the hidden window could never be reached again.
    m_tray->ifNoAreaAfter(m_options.trayWaitMs, [this] { maximise(); });
    trace(QStringLiteral("started"));
    m_started = true;
    return StartResult::Running;
}

bool Tallicor::load()
{
    state().InCall = VbFalse;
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
        if (!m_instance->askRunningToShow()) {
            // A copy holds the lock but does not answer: it may be stuck, so this one does not
            // end without a word.
            MessageBox::showAndWait(
                nullptr, kTitle,
                QStringLiteral("Tallicor is already running (it holds the lock \"%1\"), but it did not answer when "
                               "asked to show its window. If its window does not come up, end that copy and start "
                               "Tallicor again. This copy will now close.")
                    .arg(QDir::toNativeSeparators(m_instance->lockPath())));
        }
        queryUnload();
        return false;
    }
    if (!m_instance->problem().isEmpty())
        MessageBox::show(nullptr, kTitle, m_instance->problem());
    trace(QStringLiteral("instance"));
    connect(m_instance.get(), &SingleInstance::showRequested, this, &Tallicor::maximise);
    // tallicor-central join or leave while the program runs: taken up at once.
    connect(m_instance.get(), &SingleInstance::centralChanged, this, [this] {
        if (m_session)
            m_session->centralSettingChanged();
    });

    SetUpHelp();
    trace(QStringLiteral("SetUpHelp"));
    m_timer1->start();
    return true;
}

bool Tallicor::openDataSources()
{
    const QString path = QDir::current().absoluteFilePath(schema::kDatabaseFile);
    bool damaged = false;
    // What grows with the log, the quick check of every page, runs after the first tick.
    QString problem = schema::checkDatabase(path, &damaged, schema::QuickCheck::Later);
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
    if (damaged)
        databaseFoundDamaged(damage);
    trace(QStringLiteral("sources"));
    m_databasePath = path;
    m_budget->setDatabasePath(path);
    return true;
}

void Tallicor::databaseFoundDamaged(const QString& damage)
{
    trace(QStringLiteral("damaged"));
    m_databaseDamaged = true;
    MessageBox::show(nullptr, kTitle,
                     damage + QStringLiteral("\n\nUntil then Tallicor goes on watching the line and keeps every call there."),
                     kKeptCallsBox);
    m_session->databaseDamaged();
}

void Tallicor::startDatabaseCheck()
{
    if (m_check || m_databaseDamaged || m_databasePath.isEmpty())
        return;
    m_check = std::make_unique<DatabaseCheck>();
    // A check that could not run tells nothing: the file opened and its schema was read, and a
    // write that fails later is told as it fails.
    connect(m_check.get(), &DatabaseCheck::finished, this, [this](const QString& problem, bool damaged) {
        if (damaged && !m_databaseDamaged && !m_unloaded)
            databaseFoundDamaged(problem);
        // A file with a problem gets no report indexes: the check's thread ends here.
        if (!problem.isEmpty())
            giveBackFreedMemory();
    });
    connect(m_check.get(), &DatabaseCheck::indexesDone, this, &Tallicor::giveBackFreedMemory);
    m_check->start(m_databasePath);
}

void Tallicor::giveBackFreedMemory()
{
#ifdef __GLIBC__
    // The check's reading of the whole log (its connection's page cache, its statements, its
    // thread's arena) is freed by now, but the allocator keeps the pages for the next
    // allocation, which a program that then only ticks never makes. malloc_trim hands back to
    // the system only pages that hold no live allocation, takes each arena's lock as malloc
    // does, so it is safe beside any thread, and runs once.
    malloc_trim(0);
#endif
}

void Tallicor::initialize()
{
    trace(QStringLiteral("Initialize"));
    if (equalsTrue(m_systemDat->field(schema::field::NewInstall)))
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
    if (equalsEmptyText(m_systemDat->field(schema::field::RegisteredName)))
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
    m_session->close();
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

void Tallicor::quit()
{
    m_session->quit();
}

void Tallicor::endProgram()
{
    queryUnload();
    hide();
    QCoreApplication::quit();
}

void Tallicor::endSession()
{
    m_session->endSession();
    queryUnload();
}

void Tallicor::endWithoutLogging()
{
    stopLogging();
    QCoreApplication::exit(0);
}

void Tallicor::stopLogging()
{
    m_timer1->stop();
    m_session->stopLogging();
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
    m_session->startCall();
}

void Tallicor::WriteCall()
{
    m_session->writeCall();
}

void Tallicor::onTimer1()
{
    // A message box of start-up runs an event loop of its own: nothing ticks before start-up
    // has succeeded, so a fatal message is not followed by one about sources never opened.
    if (!m_started)
        return;
    m_session->tick();
    // The New call dialog's running cost, to the tick's own moment.
    const CallState& state = m_session->state();
    if (m_newCall && state.inCall())
        m_newCall->showCost(state.CallStart, state.CallFinish);
    startDatabaseCheck();
}

void Tallicor::setStatusText(int box, const QString& text)
{
    const int i = box - 1;
    QLineEdit* edit = m_text[i];
    // Not made yet: kept for the box the window makes when it first shows.
    if (!edit) {
        m_boxText[i] = text;
        return;
    }
    // Every tick tells every box; most seconds nothing in them changes, and a box set again
    // still tells its signals and the accessibility layer. What each box holds, and whether its
    // cursor stands at the start, are kept beside it (told by the box of every change, whoever
    // made it), which costs less to compare than asking the box.
    if (!m_boxFollowed[i]) {
        bool* atStart = &m_boxAtStart[i];
        connect(edit, &QLineEdit::cursorPositionChanged, this, [atStart](int, int now) { *atStart = now == 0; });
        m_boxAtStart[i] = edit->cursorPosition() == 0;
        m_boxFollowed[i] = true;
    }
    if (m_boxText[i] == text && m_boxAtStart[i])
        return;
    edit->setText(text);
    edit->setCursorPosition(0);
}

void Tallicor::showCentralLog()
{
    CentralLogWindow* w = windows().show<CentralLogWindow>();
    connect(w, &CentralLogWindow::settingChanged, this, [this] { m_session->startCentralLog(); }, Qt::UniqueConnection);
}

void Tallicor::setCentralStatus(const QString& text)
{
    // The status line is made the first time there is something to say, so that a machine that
    // sends nowhere keeps its window as it always was.
    if (text.isEmpty() && !m_centralStatus)
        return;
    if (!m_centralStatus) {
        m_centralStatus = new QLabel(this);
        m_centralStatus->setObjectName(QStringLiteral("CentralStatus"));
        statusBar()->addWidget(m_centralStatus);
    }
    m_centralStatus->setText(text);
    statusBar()->setVisible(!text.isEmpty());
}

void Tallicor::setTip(const QString& tip)
{
    m_tray->setTip(tip);
    // The icon shows the line's state with the tip: the wrist watch idle, lit during a call.
    m_tray->setConnected(state().connected());
}

NewCall* Tallicor::newCallDialog()
{
    NewCall* dialog = windows().window<NewCall>();
    // The session holds what the boxes show from the moment they are there, and forgets it
    // once the close box has unloaded the dialog.
    if (m_newCall != dialog) {
        m_newCall = dialog;
        connect(dialog, &NewCall::choiceChanged, this,
                [this](const CallChoice& choice) { m_session->setChoice(choice); });
        connect(dialog, &QObject::destroyed, this, [this] {
            m_session->setChoice(std::nullopt);
            m_endedCall.reset();
        });
        connect(dialog, &NewCall::correctionRequested, this, [this, dialog](const CallChoice& choice) {
            if (!m_endedCall || !m_session->correctLoggedCall(*m_endedCall, choice))
                return;
            FinishedCall corrected = *m_endedCall;
            corrected.choice = choice;
            m_endedCall.reset();
            dialog->askAfresh();
            dialog->hide();
            // Its cost may have changed: the budget and an open statistics window look again.
            callLogged(corrected);
        });
        m_session->setChoice(dialog->choice());
    }
    return dialog;
}

void Tallicor::askWhomCallIsTo(const std::optional<CallChoice>& boxes)
{
    NewCall* dialog = newCallDialog();
    // A new call: the dialog asks about it alone, whatever it said of the call before.
    dialog->askAfresh();
    m_endedCall.reset();
    m_askedAbout = state().CallStart;
    WindowRegistry::showWindow(dialog);
    if (boxes)
        dialog->setChoice(*boxes);
}

CallChoice Tallicor::freshChoice()
{
    // Loaded again, without being shown.
    return newCallDialog()->choice();
}

void Tallicor::tell(Message how, const QString& text)
{
    switch (how) {
    case Message::Plain:
        MessageBox::show(nullptr, kTitle, text);
        break;
    case Message::NotLogged:
        MessageBox::show(nullptr, kTitle, text, kKeptCallsBox);
        break;
    case Message::NowLogged:
        MessageBox::retell(kKeptCallsBox, text);
        break;
    case Message::Last:
        MessageBox::showAndWait(nullptr, kTitle, text);
        break;
    case Message::LastUnread:
        qWarning("%s", qPrintable(text));
        break;
    }
}

void Tallicor::callLogged(const FinishedCall& call)
{
    // The monthly budget is looked at right after each call is stored.
    m_budget->callLogged(call.start);
    // An open statistics window takes the call in at once.
    if (Statistics* statistics = windows().find<Statistics>(); statistics && statistics->isVisible())
        statistics->refresh();
    // The call the dialog still shows has ended: the dialog says how it was logged, and a choice
    // made now corrects its row.
    NewCall* dialog = windows().find<NewCall>();
    if (dialog && dialog->isVisible() && !dialog->showsEndedCall() && call.start == m_askedAbout && !m_endedCall) {
        m_endedCall = call;
        dialog->callEnded(m_session->loggedAs(call));
    }
}

void Tallicor::closeEvent(QCloseEvent* event)
{
    // Window managers may draw a close box although the window asks for none: it puts the
    // window away, as the program's own "M&inimise" does, and never ends the program.
    if (event->spontaneous()) {
        event->ignore();
        minimise();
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
