#include "gui/reports/Form1.h"

#include "central/CentralCopy.h"
#include "central/CentralFetch.h"
#include "central/LocalQueue.h"

#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "gui/common/WindowRegistry.h"
#include "db/Schema.h"
#include "gui/reports/Form2.h"
#include "gui/reports/Form3.h"
#include "reports/ReportOutput.h"
#include "gui/reports/ReportPreview.h"
#include "reports/ReportRange.h"
#include "gui/reports/ReportWindows.h"
#include "gui/reports/RunProgress.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace tallicor {

namespace {

const QColor kYellow(255, 255, 0);
const QColor kCyan(0, 255, 255);

QString& programDirectoryOverride()
{
    static QString dir;
    return dir;
}

QStringList numbers(int from, int to)
{
    QStringList out;
    for (int i = from; i <= to; ++i)
        out.append(QStringLiteral("%1").arg(i, 2, 10, QLatin1Char('0')));
    return out;
}

bool digitsOnly(const QString& s, int minLength, int maxLength)
{
    if (s.size() < minLength || s.size() > maxLength)
        return false;
    for (QChar c : s) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

Form1::Form1(QWidget* parent)
    : QWidget(parent, reportwindows::fixedDialogFlags())
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Reports"));
    setWindowIcon(reportwindows::programIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("helpTopic", 40);
    setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25, true));
    twips::setClientSize(this, 5655, 3870);
    twips::moveWindow(this, 1950, 1680);

    const auto label = [this](const char* name, const QString& text, int l, int t, int w, int h) {
        auto* lab = new QLabel(text, this);
        lab->setObjectName(QLatin1String(name));
        twips::place(lab, l, t, w, h);
        return lab;
    };
    const auto cyan = [](QLabel* l) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, kCyan);
        l->setPalette(p);
        l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    };
    const auto combo = [this](const char* name, const QString& text, int l, int t, int w, int h) {
        QComboBox* c = reportwindows::dropDownCombo(QLatin1String(name), this);
        c->setEditText(text);
        twips::place(c, l, t, w, h);
        return c;
    };

    m_label1 = label("Label1", QStringLiteral("Reports"), 2160, 120, 1815, 495);
    m_label1->setFont(tableFont(QStringLiteral("MS Sans Serif"), 13.5, true));
    m_label1->setAlignment(Qt::AlignCenter);
    m_label1->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_label1->setLineWidth(1);
    setColours(m_label1, kYellow);

    m_label3 = label("Label3", QStringLiteral("Report Name"), 120, 840, 1695, 255);
    m_reportname = combo("reportname", QStringLiteral("   "), 1800, 840, 3735, 315);
    m_label2 = label("Label2", QStringLiteral("Print Destination"), 120, 1320, 1695, 255);
    m_outputList = combo("OutputList", QStringLiteral("   "), 1800, 1320, 3735, 315);
    m_label4 = label("Label4", QStringLiteral("Year"), 1800, 1800, 1215, 255);
    cyan(m_label4);
    m_label9 = label("Label9", QStringLiteral("Month"), 3000, 1800, 1455, 255);
    cyan(m_label9);
    m_label8 = label("Label8", QStringLiteral("Day"), 4440, 1800, 1095, 255);
    cyan(m_label8);
    m_label5 = label("Label5", QStringLiteral("Dates"), 120, 2160, 1335, 255);
    m_label6 = label("Label6", QStringLiteral("From:"), 960, 2160, 735, 255);
    m_fromYear = combo("FromYear", QStringLiteral("Combo1"), 1800, 2160, 1215, 315);
    m_fromMonth = combo("FromMonth", QStringLiteral("Combo1"), 3000, 2160, 1455, 315);
    m_fromDay = combo("FromDay", QStringLiteral("Combo1"), 4440, 2160, 1095, 315);
    m_label7 = label("Label7", QStringLiteral("To:"), 960, 2640, 855, 255);
    m_yearTo = combo("YearTo", QStringLiteral("Combo1"), 1800, 2640, 1215, 315);
    m_monthTo = combo("MonthTo", QStringLiteral("Combo1"), 3000, 2640, 1455, 315);
    m_dayTo = combo("DayTo", QStringLiteral("Combo1"), 4440, 2640, 1095, 315);

    m_printReport = new QPushButton(QStringLiteral("Print Report"), this);
    m_printReport->setObjectName(QStringLiteral("Print_Report"));
    twips::place(m_printReport, 1080, 3240, 1815, 495);
    m_command1 = new QPushButton(QStringLiteral("Close"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 2880, 3240, 1815, 495);

    // A machine that sends its calls to a central log may report on every machine's calls.
    {
        central::Status status;
        QString ignored;
        if (central::readStatus(inDirectory(programDirectory(), schema::kDatabaseFile), &status, &ignored)
            && status.joined) {
            twips::setClientSize(this, 5655, 4350);
            label("LabelMachines", QStringLiteral("Calls of"), 120, 3240, 1695, 255);
            m_machines = new QComboBox(this);
            m_machines->setObjectName(QStringLiteral("Machines"));
            m_machines->addItems({QStringLiteral("This machine"), QStringLiteral("All machines (central log)")});
            twips::place(m_machines, 1800, 3240, 3735, 315);
            twips::place(m_printReport, 1080, 3720, 1815, 495);
            twips::place(m_command1, 2880, 3720, 1815, 495);
        }
    }

    // The picked entry's Click; typing into the box raises none.
    connect(m_outputList, &QComboBox::activated, this, &Form1::outputListClick);
    connect(m_printReport, &QPushButton::clicked, this, &Form1::printReportClick);
    connect(m_command1, &QPushButton::clicked, this, &QWidget::hide);

    // The to-date boxes are visited day first.
    const QList<QWidget*> order = {m_outputList, m_printReport, m_reportname, m_fromYear, m_fromMonth,
                                   m_fromDay,    m_dayTo,       m_monthTo,    m_yearTo,   m_command1};
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
    m_outputList->setFocus();

    m_fetch = std::make_unique<central::CentralFetch>();
    connect(m_fetch.get(), &central::CentralFetch::finished, this, &Form1::fetchFinished);
    if (m_machines)
        connect(m_machines, &QComboBox::currentIndexChanged, this, &Form1::machinesChosen);

    // The engine's window destination is the program's own preview.
    reports::installReportPreview();
    load();
}

Form1::~Form1()
{
    // A fetch still going is given up; its thread ends on its own.
    m_fetch.reset();
}

void Form1::load()
{
    // The years up to this one, so that the first report covers the calls made today.
    const QStringList years = reports::reportYears(QDate::currentDate().year());
    const auto fill = [](QComboBox* c, const QStringList& entries, const QString& text) {
        c->clear();
        c->addItems(entries);
        // The text is set as text: no entry is chosen by its position.
        c->setCurrentIndex(-1);
        c->setEditText(text);
    };
    fill(m_outputList, {QStringLiteral("Window"), QStringLiteral("Printer"), QStringLiteral("File")}, QStringLiteral("Window"));
    fill(m_reportname, reports::reportNames(), reports::reportNames().first());
    fill(m_fromYear, years, QStringLiteral("1996"));
    fill(m_fromMonth, numbers(1, 12), QStringLiteral("01"));
    fill(m_fromDay, numbers(1, 31), QStringLiteral("01"));
    fill(m_yearTo, years, years.last());
    fill(m_monthTo, numbers(1, 12), QStringLiteral("12"));
    fill(m_dayTo, numbers(1, 31), QStringLiteral("31"));
}

void Form1::machinesChosen()
{
    // The reports of the central log alone are listed while every machine's calls are chosen.
    const QString text = m_reportname->currentText();
    const bool all = m_machines->currentIndex() == 1;
    m_reportname->clear();
    m_reportname->addItems(reports::reportNames(all));
    m_reportname->setCurrentIndex(-1);
    m_reportname->setEditText(!all && reports::isCentralReport(text) ? reports::reportNames().first() : text);
}

void Form1::outputListClick()
{
    const QString text = m_outputList->currentText();
    // Shown once the list's pop-up has closed: closing it gives the report window the focus
    // back, which would otherwise put the dialog behind it at once.
    if (text == QLatin1String("Printer"))
        QTimer::singleShot(0, this, [] { windows().show<Form2>(); });
    else if (text == QLatin1String("File"))
        QTimer::singleShot(0, this, [] { windows().show<Form3>(); });
}

bool Form1::isValidDate(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('/'));
    if (parts.size() != 3)
        return false;
    const QString y = parts.at(0).trimmed();
    const QString m = parts.at(1).trimmed();
    const QString d = parts.at(2).trimmed();
    if (!digitsOnly(y, 4, 4) || !digitsOnly(m, 1, 2) || !digitsOnly(d, 1, 2))
        return false;
    return QDate(y.toInt(), m.toInt(), d.toInt()).isValid();
}

QString Form1::inDirectory(const QString& directory, const QString& file)
{
    if (directory.endsWith(QLatin1Char('/')) || directory.endsWith(QLatin1Char('\\')))
        return directory + file;
    // The directory's own separator: a path written with backslashes keeps them.
    const QChar sep = directory.contains(QLatin1Char('\\')) && !directory.contains(QLatin1Char('/')) ? QLatin1Char('\\')
                                                                                                   : QLatin1Char('/');
    return directory + sep + file;
}

QString Form1::programDirectory()
{
    const QString& o = programDirectoryOverride();
    return o.isEmpty() ? QCoreApplication::applicationDirPath() : o;
}

void Form1::setProgramDirectory(const QString& directory)
{
    programDirectoryOverride() = directory;
}

void Form1::printReportClick()
{
    ReportOutput& output = reportOutput();

    // 1 and 2: the destination and its settings.
    QVariant destination;
    const QString where = m_outputList->currentText();
    if (where == QLatin1String("Window")) {
        destination = qint16(reports::ReportEngine::ToWindow);
    } else if (where == QLatin1String("Printer")) {
        destination = qint16(reports::ReportEngine::ToPrinter);
        if (output.Copies)
            m_report1.setCopiesToPrinter(*output.Copies);
    } else if (where == QLatin1String("File")) {
        destination = qint16(reports::ReportEngine::ToFile);
        if (output.FileName)
            m_report1.setPrintFileName(*output.FileName);
        if (output.FileType)
            m_report1.setPrintFileType(*output.FileType);
    }
    m_report1.setDestination(destination);

    // 3 and 4: the two dates, tested in turn.
    const QString fromDate = m_fromYear->currentText() + QLatin1Char('/') + m_fromMonth->currentText() + QLatin1Char('/')
        + m_fromDay->currentText();
    const QString toDate =
        m_yearTo->currentText() + QLatin1Char('/') + m_monthTo->currentText() + QLatin1Char('/') + m_dayTo->currentText();
    if (!isValidDate(fromDate)) {
        MessageBox::show(this, reportwindows::kMessageTitle, QStringLiteral("From Date is invalid"));
        return;
    }
    if (!isValidDate(toDate)) {
        MessageBox::show(this, reportwindows::kMessageTitle, QStringLiteral("To Date is invalid"));
        return;
    }

    // 5: the selection, with the boxes' texts as they stand.
    m_report1.setSelectionFormula(reports::startReference() + QStringLiteral(" >= Date(") + m_fromYear->currentText() + QLatin1Char(',')
                                  + m_fromMonth->currentText() + QLatin1Char(',') + m_fromDay->currentText()
                                  + QStringLiteral(") and ") + reports::startReference() + QStringLiteral(" <= Date(") + m_yearTo->currentText()
                                  + QLatin1Char(',') + m_monthTo->currentText() + QLatin1Char(',') + m_dayTo->currentText()
                                  + QLatin1Char(')'));

    // 6 to 9: the database and the template, beside the program. The directory keeps its case:
    // on this file system "Calls" and "calls" are different folders.
    const QString dir = programDirectory();
    m_report1.setDataFiles(0, inDirectory(dir, schema::kDatabaseFile));
    m_report1.setReportFileName(inDirectory(dir, reports::kAllCallsTemplate));
    const QString templ = reports::templateFor(m_reportname->currentText());
    if (templ != reports::kAllCallsTemplate)
        m_report1.setReportFileName(inDirectory(dir, templ));

    if (isBusy()) {
        MessageBox::show(this, reportwindows::kMessageTitle,
                         QStringLiteral("A report is still being made. Wait for it to finish, or cancel it, before "
                                        "starting another."));
        return;
    }
    const bool allMachines = m_machines && m_machines->currentIndex() == 1;
    if (reports::isCentralReport(m_reportname->currentText()) && !allMachines) {
        MessageBox::show(this, reportwindows::kMessageTitle,
                         QStringLiteral("\"%1\" is a report of the central log. Choose \"All machines (central log)\" "
                                        "to run it.")
                             .arg(m_reportname->currentText()));
        return;
    }

    // Every machine's calls come from the central log into a private call database, which the
    // same engine reads as it reads this machine's own. The server may be slow or away: the
    // calls are fetched off the window's thread, with the progress shown and a Cancel button.
    if (allMachines) {
        // Only the calls of the chosen days come from the server, as tallicor-report asks.
        const auto day = [](const QComboBox* y, const QComboBox* m, const QComboBox* d) {
            return QDate(y->currentText().trimmed().toInt(), m->currentText().trimmed().toInt(),
                         d->currentText().trimmed().toInt());
        };
        m_fetch->start(inDirectory(dir, schema::kDatabaseFile),
                       central::daysSelection(day(m_fromYear, m_fromMonth, m_fromDay),
                                              day(m_yearTo, m_monthTo, m_dayTo)));
        m_progress = new reports::RunProgress(this,
                                              QStringLiteral("Fetching the calls of every machine from the central log..."),
                                              {[this] { return m_fetch->copied(); }, [] { return qint64(0); },
                                               [this] { m_fetch->cancel(); }});
        return;
    }
    startRun();
}

bool Form1::isBusy() const
{
    return m_report1.isRunning() || m_fetch->isRunning();
}

void Form1::fetchFinished(bool ok)
{
    delete m_progress;
    m_progress = nullptr;
    if (!ok) {
        // Cancelled by the user: nothing to say.
        if (m_fetch->error() != central::kCopyCancelled)
            MessageBox::show(this, reportwindows::kMessageTitle, m_fetch->error());
        return;
    }
    m_report1.setDataFiles(0, m_fetch->path());
    startRun();
}

void Form1::startRun()
{
    // 10: the run; its failure is the only one caught, and the engine says what went wrong. It
    // runs off the window's thread, so that the windows and the once-a-second tick go on; a
    // long one shows its progress and can be cancelled.
    const QString making = QStringLiteral("Making the report \"%1\"...").arg(m_reportname->currentText());
    m_progress = new reports::RunProgress(this, making,
                                          {[this] { return m_report1.progressDone(); },
                                           [this] { return m_report1.progressTotal(); },
                                           [this] { m_report1.cancel(); }});
    m_report1.start([this](bool ok) { runFinished(ok); });
}

void Form1::runFinished(bool ok)
{
    delete m_progress;
    m_progress = nullptr;
    // A run the user cancelled needs no message: nothing was written or printed.
    if (!ok && m_report1.lastError() != reports::ReportError::Cancelled)
        MessageBox::show(this, reportwindows::kMessageTitle, m_report1.lastErrorText());
    // A file is written where no window shows it: say where.
    if (ok && m_report1.destination().toInt() == reports::ReportEngine::ToFile) {
        QString path = m_report1.printFileName();
        if (path.startsWith(QLatin1String("~/")))
            path = QDir::homePath() + path.mid(1);
        MessageBox::show(this, reportwindows::kMessageTitle,
                         QStringLiteral("The report was written to %1").arg(QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath())));
    }
}

} // namespace tallicor
