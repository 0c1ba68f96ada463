#pragma once

#include "reports/ReportEngine.h"

#include <QWidget>
#include <memory>

class QComboBox;
class QLabel;
class QPushButton;

namespace tallicor {

namespace central {
class CentralFetch;
}
namespace reports {
class RunProgress;
}

// "Reports": the user picks a report, a destination and two dates, and "Print Report" runs
// the report engine (Report1) over the call log.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    QComboBox* reportname() const { return m_reportname; }
    QComboBox* OutputList() const { return m_outputList; }
    QComboBox* FromYear() const { return m_fromYear; }
    QComboBox* FromMonth() const { return m_fromMonth; }
    QComboBox* FromDay() const { return m_fromDay; }
    QComboBox* YearTo() const { return m_yearTo; }
    QComboBox* MonthTo() const { return m_monthTo; }
    QComboBox* DayTo() const { return m_dayTo; }
    QPushButton* Print_Report() const { return m_printReport; }
    QPushButton* Command1() const { return m_command1; }
    // "This machine" or "All machines (central log)"; there only when the call database sends
    // its calls to a central log.
    QComboBox* Machines() const { return m_machines; }
    reports::ReportEngine& Report1() { return m_report1; }
    // Fetches every machine's calls before a run over the central log, off the window's thread.
    central::CentralFetch& CentralCalls() { return *m_fetch; }
    // True while a report is being made, its calls still being fetched or already being read.
    bool isBusy() const;

    // A text that reads as year/month/day of a real calendar date: a four-digit year, a month
    // and a day of one or two digits, blanks around each allowed.
    static bool isValidDate(const QString& text);
    // A file in a directory, with exactly one separator between them (the directory's own kind).
    static QString inDirectory(const QString& directory, const QString& file);
    // The program's directory, as the run uses it (tests point it elsewhere).
    static QString programDirectory();
    static void setProgramDirectory(const QString& directory);

private:
    void load();
    void outputListClick();
    void printReportClick();
    void fetchFinished(bool ok);
    void startRun();
    void runFinished(bool ok);
    void machinesChosen();

    QComboBox* m_machines = nullptr;
    std::unique_ptr<central::CentralFetch> m_fetch; // the central log's calls for the run in progress
    QLabel* m_label1 = nullptr;
    QLabel* m_label3 = nullptr;
    QComboBox* m_reportname = nullptr;
    QLabel* m_label2 = nullptr;
    QComboBox* m_outputList = nullptr;
    QLabel* m_label4 = nullptr;
    QLabel* m_label9 = nullptr;
    QLabel* m_label8 = nullptr;
    QLabel* m_label5 = nullptr;
    QLabel* m_label6 = nullptr;
    QComboBox* m_fromYear = nullptr;
    QComboBox* m_fromMonth = nullptr;
    QComboBox* m_fromDay = nullptr;
    QLabel* m_label7 = nullptr;
    QComboBox* m_yearTo = nullptr;
    QComboBox* m_monthTo = nullptr;
    QComboBox* m_dayTo = nullptr;
    QPushButton* m_printReport = nullptr;
    QPushButton* m_command1 = nullptr;
    reports::RunProgress* m_progress = nullptr;
    // Last, so that a run still going is stopped before the window's controls go.
    reports::ReportEngine m_report1;
};

} // namespace tallicor
