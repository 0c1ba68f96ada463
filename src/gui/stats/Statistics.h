#pragma once

#include "stats/CallFigures.h"
#include "stats/ChartPainter.h"

#include <QWidget>
#include <memory>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QTableWidget;

namespace tallicor {

class Clock;
namespace central {
class CentralFetch;
}
namespace reports {
class RunProgress;
}

// The four charts of the statistics, drawn in the desktop's colours.
class StatisticsCharts : public QWidget
{
    Q_OBJECT
public:
    explicit StatisticsCharts(QWidget* parent = nullptr);
    void setFigures(const stats::CallFigures& figures);
    // The monthly budget, drawn across the cost chart; none for no line.
    void setBudget(std::optional<qint64> budget);
    std::optional<qint64> budget() const { return m_budget; }
    const stats::CallFigures& figures() const { return m_figures; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    stats::CallFigures m_figures;
    std::optional<qint64> m_budget;
};

// "Call Statistics": what the calls of a range of months cost, per month, contact and call
// type, as charts and a table; the monthly budget, with the month so far and its forecast.
class Statistics : public QWidget
{
    Q_OBJECT
public:
    explicit Statistics(QWidget* parent = nullptr);
    ~Statistics() override;

    // Where the window reads today's date; tests set their own. Null: the system's.
    static void setClock(const Clock* clock);

    QComboBox* FromMonth() const { return m_fromMonth; }
    QSpinBox* FromYear() const { return m_fromYear; }
    QComboBox* ToMonth() const { return m_toMonth; }
    QSpinBox* ToYear() const { return m_toYear; }
    StatisticsCharts* Charts() const { return m_charts; }
    QTableWidget* Table() const { return m_table; }
    QLineEdit* BudgetBox() const { return m_budgetBox; }
    QPushButton* SetBudget() const { return m_setBudget; }
    QLabel* Standing() const { return m_standing; }
    QLabel* Message() const { return m_message; }
    QPushButton* Export() const { return m_export; }
    QPushButton* Close() const { return m_close; }
    // True while this month's calls have cost more than its budget.
    bool isOverBudget() const { return m_overBudget; }
    // "This machine" or "All machines (central log)"; there only when the call database sends
    // its calls to a central log.
    QComboBox* Machines() const { return m_machines; }
    // Fetches every machine's calls when they are chosen, off the window's thread.
    central::CentralFetch& CentralCalls() { return *m_fetch; }
    // True while the figures shown are every machine's (fetched from the central log).
    bool showsAllMachines() const;

    stats::MonthRange range() const;
    // Reads the figures again for the months chosen, and the month so far.
    void refresh();
    // Saves the charts and the table; the type by the name's ending (.png, .svg or .pdf).
    bool exportTo(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setBudgetClick();
    void exportClick();
    void showMessage(const QString& text);
    QString databasePath() const;
    // The figures' call log: this machine's, or the central log's calls fetched for the window.
    QString figuresPath() const;
    void machinesChosen(int index);
    void rangeChosen();
    // Starts fetching every machine's calls of the months chosen.
    void fetchAllMachines();
    void fetchFinished(bool ok);
    QString heading() const;
    stats::ExportDetails exportDetails() const;

    QComboBox* m_fromMonth = nullptr;
    QSpinBox* m_fromYear = nullptr;
    QComboBox* m_toMonth = nullptr;
    QSpinBox* m_toYear = nullptr;
    StatisticsCharts* m_charts = nullptr;
    QTableWidget* m_table = nullptr;
    QLineEdit* m_budgetBox = nullptr;
    QPushButton* m_setBudget = nullptr;
    QLabel* m_standing = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_export = nullptr;
    QPushButton* m_close = nullptr;
    QScrollArea* m_scroll = nullptr;
    std::optional<qint64> m_budget;
    bool m_overBudget = false;
    bool m_refreshing = false;
    QComboBox* m_machines = nullptr;
    std::unique_ptr<central::CentralFetch> m_fetch; // every machine's calls while they are shown
    reports::RunProgress* m_progress = nullptr;
    QString m_centralPath;
};

} // namespace tallicor
