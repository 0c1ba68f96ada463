/*
 * Shows what the calls of a range of months cost, as charts and a table, and how the current month
 * stands against a monthly budget. Changing a month, a year, the budget or the machines shown
 * leads to refresh(), which reads the figures again from a database file and fills every part of
 * the window from them. The figures come from this machine's database, or from a copy of the
 * central log that m_fetch brings in; until that copy is complete, m_centralPath is empty and this
 * machine's figures stay on show. The budget is read from this machine's database in either case.
 * An export reads the figures once more and adds the budget that refresh() last found.
 */
#include "gui/stats/Statistics.h"

#include "central/CentralCopy.h"
#include "central/CentralFetch.h"
#include "central/LocalQueue.h"

#include "db/Money.h"
#include "db/Schema.h"
#include "db/SchemaNames.h"
#include "db/SchemaUpgrade.h"
#include "gui/common/MessageBox.h"
#include "gui/reports/ReportWindows.h"
#include "gui/reports/RunProgress.h"
#include "monitor/Clock.h"
#include "stats/Budget.h"
#include "stats/ChartPainter.h"
#include "gui/common/Twips.h"
#include "db/DataSource.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShortcut>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <memory>

namespace tallicor {

namespace {

    // The pointer lives in a static local and is handed out by reference, so setClock() writes the
    // same variable that today() and exportDetails() read. It is shared by every Statistics
    // window. Only the address is kept, so a clock set here must outlive its use or be replaced by
    // null first.
    const Clock*& clockOverride()
    {
        static const Clock* clock = nullptr;
        return clock;
    }

    // The clock is asked on each call, so a window left open past midnight at the end of a month
    // takes the new month as current at its next refresh.
    QDate today()
    {
        if (const Clock* c = clockOverride())
            return c->now().date();
        return SystemClock().now().date();
    }

    // The items are added in month order, so an item's index is its month less one: March is at
    // index 2. range() and the constructor count on this rather than on the item data. The names
    // come from the C locale and so stay English whatever the desktop's language.
    QComboBox* monthBox(const QString& name, QWidget* parent)
    {
        auto* box = new QComboBox(parent);
        box->setObjectName(name);
        for (int m = 1; m <= 12; ++m)
            box->addItem(QLocale::c().standaloneMonthName(m, QLocale::LongFormat), m);
        return box;
    }

    QSpinBox* yearBox(const QString& name, QWidget* parent)
    {
        auto* box = new QSpinBox(parent);
        box->setObjectName(name);
        // setValue() keeps within this range too, so a year outside it would show as the nearest
        // end.
        box->setRange(1980, 2199);
        return box;
    }

} // namespace

StatisticsCharts::StatisticsCharts(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Charts"));
    // Below this the month labels and the key no longer fit a line of the window's font.
    setMinimumSize(460, 340);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

// Keeps its own copy, because refresh() passes a local that is gone when it returns. update() only
// queues a paint, so the setFigures() and setBudget() of one refresh can end in a single redraw.
void StatisticsCharts::setFigures(const stats::CallFigures& figures)
{
    m_figures = figures;
    update();
}

void StatisticsCharts::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(font());
    // The colours are taken from the palette at each paint, so a change of the desktop's colours
    // shows at the next one. A budget of none is passed on as it is.
    stats::paintCharts(p, QRectF(rect()), m_figures, stats::ChartColours::from(palette()), m_budget);
}

void StatisticsCharts::setBudget(std::optional<qint64> budget)
{
    m_budget = budget;
    update();
}

// Builds the window without reading any figures; the first read comes from showEvent(). The
// starting months are set before the signals are connected, so that setting them does not run
// rangeChosen() four times on a window still being built.
Statistics::Statistics(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("Statistics"));
    setWindowTitle(QStringLiteral("Call Statistics"));
    // Created before anything can call refresh(), which asks m_fetch whether it is running and
    // does not test the pointer.
    m_fetch = std::make_unique<central::CentralFetch>();
    connect(m_fetch.get(), &central::CentralFetch::finished, this, &Statistics::fetchFinished);
    setWindowIcon(reportwindows::programIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    m_fromMonth = monthBox(QStringLiteral("FromMonth"), this);
    m_fromYear = yearBox(QStringLiteral("FromYear"), this);
    m_toMonth = monthBox(QStringLiteral("ToMonth"), this);
    m_toYear = yearBox(QStringLiteral("ToYear"), this);
    m_export = new QPushButton(QStringLiteral("&Export..."), this);
    m_export->setObjectName(QStringLiteral("Export"));
    m_export->setToolTip(
        QStringLiteral("Save the charts and the table as a PNG picture, an SVG drawing or a PDF document"));

    auto* rangeRow = new QHBoxLayout;
    const auto label = [this](const QString& text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        return l;
    };
    rangeRow->addWidget(label(QStringLiteral("&From:"), m_fromMonth));
    rangeRow->addWidget(m_fromMonth);
    rangeRow->addWidget(m_fromYear);
    rangeRow->addSpacing(12);
    rangeRow->addWidget(label(QStringLiteral("&To:"), m_toMonth));
    rangeRow->addWidget(m_toMonth);
    rangeRow->addWidget(m_toYear);
    {
        central::Status status;
        QString ignored;
        // The box exists only when the status can be read and says the database has joined a
        // central log. Otherwise m_machines stays null, which is why its users test it first. The
        // reason for a failed read is dropped, and the window then works for this machine alone.
        if (central::readStatus(databasePath(), &status, &ignored) && status.joined) {
            m_machines = new QComboBox(this);
            m_machines->setObjectName(QStringLiteral("Machines"));
            m_machines->addItems({ QStringLiteral("This machine"), QStringLiteral("All machines (central log)") });
            rangeRow->addSpacing(12);
            rangeRow->addWidget(m_machines);
        }
    }
    rangeRow->addStretch(1);
    rangeRow->addWidget(m_export);

    m_charts = new StatisticsCharts(this);
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName(QStringLiteral("Table"));
    m_table->setHorizontalHeaderLabels({ QString(), QStringLiteral("Calls"), QStringLiteral("Minutes"),
        QStringLiteral("Cost"), QStringLiteral("Share"), QStringLiteral("MB") });
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->hide();
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    m_table->setShowGrid(false);
    m_table->setMinimumWidth(330);
    m_table->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // The charts and the table scroll where the screen is too small for them (a high scale on a
    // small screen), so that the buttons stay on it.
    auto* bodyWidget = new QWidget;
    bodyWidget->setObjectName(QStringLiteral("Body"));
    auto* body = new QHBoxLayout(bodyWidget);
    body->setContentsMargins(0, 0, 0, 0);
    // Stretches of 3 and 1 give the charts about three quarters of the spare width and the table
    // the rest.
    body->addWidget(m_charts, 3);
    body->addWidget(m_table, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("BodyScroll"));
    // Lets the body grow with the scroll area; scroll bars come only once the area is smaller than
    // the body's minimum size.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidget(bodyWidget);
    m_scroll->setMinimumSize(240, 160);

    m_budgetBox = new QLineEdit(this);
    m_budgetBox->setObjectName(QStringLiteral("BudgetBox"));
    m_budgetBox->setPlaceholderText(QStringLiteral("none"));
    m_budgetBox->setMaximumWidth(120);
    m_setBudget = new QPushButton(QStringLiteral("Set &Budget"), this);
    m_setBudget->setObjectName(QStringLiteral("SetBudget"));
    auto* budgetRow = new QHBoxLayout;
    budgetRow->addWidget(label(QStringLiteral("Monthly b&udget:"), m_budgetBox));
    budgetRow->addWidget(m_budgetBox);
    budgetRow->addWidget(m_setBudget);
    m_standing = new QLabel(this);
    m_standing->setObjectName(QStringLiteral("Standing"));
    m_standing->setTextInteractionFlags(Qt::TextSelectableByMouse);
    budgetRow->addSpacing(12);
    budgetRow->addWidget(m_standing, 1);

    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("Message"));
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("Close"));
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(m_message, 1);
    bottom->addWidget(m_close);

    auto* all = new QVBoxLayout(this);
    all->addLayout(rangeRow);
    all->addWidget(m_scroll, 1);
    all->addLayout(budgetRow);
    all->addLayout(bottom);

    const stats::MonthRange initial = stats::MonthRange::lastTwelveMonths(today());
    // Month 1 is at index 0 in the box, hence the minus one; range() adds it back.
    m_fromMonth->setCurrentIndex(initial.first.month() - 1);
    m_fromYear->setValue(initial.first.year());
    m_toMonth->setCurrentIndex(initial.last.month() - 1);
    m_toYear->setValue(initial.last.year());

    for (QComboBox* c : { m_fromMonth, m_toMonth })
        connect(c, &QComboBox::currentIndexChanged, this, &Statistics::rangeChosen);
    for (QSpinBox* s : { m_fromYear, m_toYear })
        connect(s, &QSpinBox::valueChanged, this, &Statistics::rangeChosen);
    if (m_machines)
        connect(m_machines, &QComboBox::currentIndexChanged, this, &Statistics::machinesChosen);
    connect(m_setBudget, &QPushButton::clicked, this, &Statistics::setBudgetClick);
    connect(m_budgetBox, &QLineEdit::returnPressed, this, &Statistics::setBudgetClick);
    connect(m_export, &QPushButton::clicked, this, &Statistics::exportClick);
    // Hides rather than closes. WA_DeleteOnClose acts on close(), so this button leaves the
    // window, its months and a budget still being typed in place for the next show, while the
    // title bar's close button deletes it.
    connect(m_close, &QPushButton::clicked, this, &QWidget::hide);
    // Escape is "Close".
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, m_close, &QPushButton::click);

    const QList<QWidget*> order
        = { m_fromMonth, m_fromYear, m_toMonth, m_toYear, m_export, m_table, m_budgetBox, m_setBudget, m_close };
    // setTabOrder() links two widgets at a time, so the list is walked in neighbouring pairs,
    // starting from the second entry.
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
    // As large as the figures want it, within the screen it comes up on.
    QSize wanted = QSize(1000, 620).expandedTo(minimumSizeHint());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Room for the window manager's frame and title bar.
        const QSize room = screen->availableGeometry().size() - QSize(16, fontMetrics().height() + 24);
        wanted = wanted.boundedTo(room).expandedTo(minimumSizeHint());
    }
    resize(wanted);
}

Statistics::~Statistics()
{
    // A fetch still going is given up; its thread ends on its own.
    m_fetch.reset();
}

// Changes the clock for all windows at once but refreshes none of them; a window shown already
// takes the new date at its next refresh().
void Statistics::setClock(const Clock* clock)
{
    clockOverride() = clock;
}

// Worked out from the current directory at each call, so a change of that directory while the
// window is open changes the database it reads.
QString Statistics::databasePath() const
{
    return QDir::current().absoluteFilePath(schema::kDatabaseFile);
}

QString Statistics::figuresPath() const
{
    return showsAllMachines() ? m_centralPath : databasePath();
}

bool Statistics::showsAllMachines() const
{
    // The choice in the box is not enough: while a fetch runs, index 1 is chosen but m_centralPath
    // is empty, and the answer is still false. figuresPath(), the budget line and the export all
    // rely on this, so they switch together.
    return m_machines && m_machines->currentIndex() == 1 && !m_centralPath.isEmpty();
}

void Statistics::machinesChosen(int index)
{
    // Cleared before anything else, so that the refresh below cannot read a copy that belongs to
    // an earlier choice.
    m_centralPath.clear();
    if (index != 1) {
        m_fetch->cancel();
        refresh();
        return;
    }
    // Fetched once for the choice; choosing it again fetches the calls added since.
    fetchAllMachines();
    // Shows this machine's figures with the fetching message, as the fetch has only just started.
    refresh();
}

void Statistics::fetchAllMachines()
{
    // Only the months shown come from the server. It may be slow or away: this machine's
    // figures stay shown until every machine's are here.
    const stats::MonthRange r = range();
    // The last day is found by stepping back one day from the day after the range. For January to
    // March 2024 that is 1 April less one day, 31 March, with no need to know how long a month is.
    m_fetch->start(databasePath(), central::daysSelection(r.firstDay(), r.dayAfter().addDays(-1)));
    // A second fetch can start while the progress of the first is still shown; the old one goes
    // first so that there is never more than one. Deleting null is harmless.
    delete m_progress;
    m_progress = new reports::RunProgress(this,
        QStringLiteral("Fetching the calls of every machine from the central log..."),
        { [this] { return m_fetch->copied(); }, [] { return qint64(0); }, [this] { m_fetch->cancel(); } });
}

void Statistics::rangeChosen()
{
    // Months beyond those fetched are fetched, all of the range again; months within them are
    // read from the copy at hand.
    if (m_machines && m_machines->currentIndex() == 1) {
        const stats::MonthRange r = range();
        const central::CentralSelection wanted = central::daysSelection(r.firstDay(), r.dayAfter().addDays(-1));
        // The selection last given to the fetch, finished or not. With January to June held, March
        // to May needs no fetch, but March to August starts one for March to August as a whole.
        const central::CentralSelection& held = m_fetch->selection();
        // A range with fewer than one month or more than kMaxMonths starts no fetch. refresh()
        // below still runs and deals with it as it does for this machine's log.
        const bool readable = r.months() >= 1 && r.months() <= stats::kMaxMonths;
        if (readable && (wanted.from < held.from || wanted.until > held.until)) {
            m_centralPath.clear();
            fetchAllMachines();
        }
    }
    refresh();
}

// Ends a fetch either way: the progress goes first, then a good copy is put on show, or the window
// returns to this machine. In this class a fetch starts only where m_machines exists, so it is
// used here without a test.
void Statistics::fetchFinished(bool ok)
{
    delete m_progress;
    m_progress = nullptr;
    if (ok) {
        m_centralPath = m_fetch->path();
        refresh();
        return;
    }
    {
        // With its signals on, the box would call machinesChosen(), which would cancel the fetch
        // and refresh once more.
        const QSignalBlocker quiet(m_machines);
        m_machines->setCurrentIndex(0);
    }
    refresh();
    // Must come after refresh(), which rewrites the message line and would wipe the error. A fetch
    // that was cancelled is not reported as a failure.
    if (m_fetch->error() != central::kCopyCancelled)
        showMessage(m_fetch->error());
}

// Both ends are the first day of their month: index 1 with 2024 gives 1 February 2024. The order
// of the two is not checked, so callers can get a range whose end lies before its start.
stats::MonthRange Statistics::range() const
{
    return { QDate(m_fromYear->value(), m_fromMonth->currentIndex() + 1, 1),
        QDate(m_toYear->value(), m_toMonth->currentIndex() + 1, 1) };
}

QString Statistics::heading() const
{
    const stats::MonthRange r = range();
    return QStringLiteral("Call statistics, %1 %2 to %3 %4")
        .arg(m_fromMonth->currentText())
        .arg(r.first.year())
        .arg(m_toMonth->currentText())
        .arg(r.last.year());
}

void Statistics::showEvent(QShowEvent* event)
{
    // Calls logged while the window was hidden are in the figures when it comes back.
    refresh();
    QWidget::showEvent(event);
}

void Statistics::showMessage(const QString& text)
{
    m_message->setText(text);
}

// Rebuilds everything shown, in a fixed order: message, charts, table, budget box, standing, then
// hints. One failed read does not stop the rest, so the budget still shows when the figures cannot
// be read. The message line holds one text: a read error replaces the fetching message, and the
// later hints are shown only if the line is still empty.
void Statistics::refresh()
{
    // Keeps a refresh set off by a widget change below from running inside this one.
    if (m_refreshing)
        return;
    m_refreshing = true;
    showMessage(m_fetch->isRunning() ? QStringLiteral("Fetching the calls of every machine from the central log...")
                                     : QString());
    const QString path = databasePath(); // the budget is this machine's, whatever is shown
    // Starts empty and is passed on even after a failed read, so that the figures of the previous
    // range do not stay on show under the error.
    stats::CallFigures figures;
    QString error;
    if (!stats::readCallFigures(figuresPath(), range(), &figures, &error))
        showMessage(error);
    m_charts->setFigures(figures);

    const QList<stats::TableRow> rows = stats::tableRows(figures);
    // Rows beyond the new count are removed with their items; in the rows that stay, setItem()
    // deletes the item it replaces, so nothing has to be freed here.
    m_table->setRowCount(int(rows.size()));
    QFont bold = m_table->font();
    bold.setBold(true);
    for (int r = 0; r < rows.size(); ++r) {
        const stats::TableRow& row = rows.at(r);
        for (int c = 0; c < row.cells.size(); ++c) {
            auto* item = new QTableWidgetItem(row.cells.at(c));
            item->setTextAlignment(int((c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter));
            if (row.kind != stats::TableRow::Kind::Item)
                item->setFont(bold);
            m_table->setItem(r, c, item);
        }
    }
    m_table->resizeColumnsToContents();
    // Set after the columns are fitted to their contents, so the first column takes up the width
    // the others leave. This works although the header itself is hidden.
    m_table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    m_table->resizeRowsToContents();

    // The month so far, whatever months are shown.
    stats::BudgetSettings budget;
    QString budgetError;
    const bool read = stats::readBudget(path, &budget, &budgetError);
    m_budgetBox->setEnabled(budget.available);
    m_setBudget->setEnabled(budget.available);
    // A budget being typed counts as modified and is left alone, as a refresh can come at any
    // time, for instance when a fetch ends. setText() clears the mark, so text put here is
    // replaced freely next time.
    if (read && budget.available && !m_budgetBox->isModified())
        m_budgetBox->setText(budget.amount ? amountText(*budget.amount) : QString());
    const QDate now = today();
    stats::CallFigures month;
    if (showsAllMachines()) {
        // The budget is this machine's: drawn against every machine's costs it would mislead.
        m_overBudget = false;
        m_standing->setText(QStringLiteral("The budget is this machine's; it is not shown for all machines."));
        m_standing->setPalette(QPalette());
        m_standing->setAutoFillBackground(false);
        m_standing->setFont(font());
    } else if (stats::readCallFigures(path, { now, now }, &month, &budgetError)) {
        // The range { now, now } has both ends in the current month, so month.total covers that
        // month whatever range the boxes show.
        const QString standing = stats::standingText(stats::monthStanding(now, month.total.cost, budget.amount));
        // Only a cost above the budget counts: one exactly equal to it is not over, and with no
        // budget the answer is false.
        m_overBudget = budget.amount && *budget.amount > 0 && month.total.cost > *budget.amount;
        // Over budget the line says so first, on a ground of its own, in its own colours.
        m_standing->setText(m_overBudget ? QStringLiteral("Over budget! ") + standing : standing);
        if (m_overBudget) {
            setColours(m_standing, QColor(255, 224, 224), QColor(150, 0, 0));
            QFont f = font();
            f.setBold(true);
            m_standing->setFont(f);
        } else {
            // The label is used again at every refresh, so the colours and bold font of an earlier
            // overrun have to be taken back here and in the branch for all machines.
            m_standing->setPalette(QPalette());
            m_standing->setAutoFillBackground(false);
            m_standing->setFont(font());
        }
    } else {
        m_overBudget = false;
        m_standing->clear();
    }
    // Kept for exportDetails() as well. It stays this machine's budget even while all machines are
    // shown; the chart and the export each leave it out then.
    m_budget = read && budget.available ? budget.amount : std::nullopt;
    m_charts->setBudget(showsAllMachines() ? std::nullopt : m_budget);
    if (read && !budget.available && m_message->text().isEmpty())
        showMessage(schema::upgradeHint(path));
    if (figures.total.unreadable > 0 && m_message->text().isEmpty())
        showMessage(
            QStringLiteral("%1 of these calls have a cost that is not an amount; they add nothing to the costs.")
                .arg(figures.total.unreadable));
    m_refreshing = false;
}

// Runs for the button and for Return in the box. An empty box, or one with only spaces, means no
// budget and is stored as none; zero, a negative amount or text that is not an amount is refused
// before anything is stored.
void Statistics::setBudgetClick()
{
    const QString typed = m_budgetBox->text();
    std::optional<qint64> amount;
    if (!typed.trimmed().isEmpty()) {
        amount = typedUnits(typed);
        if (!amount || *amount <= 0) {
            showMessage(QStringLiteral("\"%1\" is not an amount above zero. Type the monthly budget as, for example, "
                                       "150.00, or leave the box empty for no budget.")
                            .arg(typed));
            return;
        }
    }
    QString error;
    if (!stats::storeBudget(databasePath(), amount, &error)) {
        // What was typed stays in the box, to be set once the cause is gone.
        showMessage(QStringLiteral("The monthly budget could not be stored: %1").arg(error));
        return;
    }
    // Must come before refresh(), which writes the box only when it is unmodified. The stored
    // amount then comes back in its standard form.
    m_budgetBox->setModified(false);
    refresh();
}

stats::ExportDetails Statistics::exportDetails() const
{
    stats::ExportDetails d;
    // The same clock as today(), but with the time of day.
    d.made = clockOverride() ? clockOverride()->now() : SystemClock().now();
    d.monthlyBudget = showsAllMachines() ? std::nullopt : m_budget;
    d.locale = QLocale();
    // The owner's name as the About box reads it: the settings row of the call database.
    std::unique_ptr<DataSource> system(
        makeSource(nullptr, QStringLiteral("system"), schema::table::System, SourceAccess::ReadOnly));
    // The name is optional: if the source does not open or has no row, the owner stays empty and
    // the export goes on.
    if (system->open() && system->hasCurrentRow())
        d.owner = system->field(schema::field::RegisteredName).toString();
    system->close();
    return d;
}

// Reads the figures anew instead of taking those of the charts, for the same file and months the
// window is set to. The first step that fails leaves its reason in error and the second is then
// not tried; a message box shows the reason, so callers need not report it.
bool Statistics::exportTo(const QString& path)
{
    stats::CallFigures figures;
    QString error;
    if (!stats::readCallFigures(figuresPath(), range(), &figures, &error)
        || !stats::exportStatistics(path, heading(), figures, &error, exportDetails())) {
        MessageBox::show(this, reportwindows::kMessageTitle, error);
        return false;
    }
    return true;
}

void Statistics::exportClick()
{
    QString filter;
    const QString pdf = QStringLiteral("PDF document (*.pdf)");
    const QString png = QStringLiteral("PNG picture (*.png)");
    const QString svg = QStringLiteral("SVG drawing (*.svg)");
    QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the statistics"),
        QDir::home().filePath(QStringLiteral("Call statistics.pdf")),
        pdf + QStringLiteral(";;") + png + QStringLiteral(";;") + svg, &filter, QFileDialog::DontUseNativeDialog);
    if (path.isEmpty())
        return;
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Any other ending gets the chosen type's added, not swapped: "March.v2" with the PNG filter
    // becomes "March.v2.png", while "March.PDF" is kept, as the comparison is in lower case. A
    // filter that is neither PNG nor SVG counts as PDF.
    if (suffix != QLatin1String("pdf") && suffix != QLatin1String("png") && suffix != QLatin1String("svg"))
        path += filter == png ? QStringLiteral(".png")
                              : (filter == svg ? QStringLiteral(".svg") : QStringLiteral(".pdf"));
    exportTo(path);
}

} // namespace tallicor
