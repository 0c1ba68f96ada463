#pragma once

#include "db/Tariff.h"

#include <QSqlDatabase>
#include <QWidget>

class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QTableWidget;

namespace tallicor {

class TariffGrid;

// "Tariffs": the tariffs of the call database, each with its fees, its rates as a table and as
// a week grid, the holidays, and the contacts that use it; a tariff is stored whole or refused
// with the reason, and can be exported to and imported from a tariff file.
class Tariffs : public QWidget
{
    Q_OBJECT
public:
    explicit Tariffs(QWidget* parent = nullptr);
    ~Tariffs() override;

    // What the Export and Import buttons do once a file is chosen. False when nothing was
    // written or read; the user has been told why.
    bool exportTo(const QString& path);
    bool importFrom(const QString& path);

    // Stores the tariff in the boxes; false when it was refused (the user is told why, and the
    // boxes keep what was typed).
    bool storeCurrent();
    // Shows the stored tariff of that name.
    bool select(const QString& name);
    void newTariff();
    bool removeCurrent();

    bool addHoliday(QDate date, const QString& name);
    bool removeHoliday(QDate date);
    // Gives the contact chosen in the box the tariff shown, or takes its tariff away.
    bool giveChosenContact();
    bool takeFromChosenContact();

    // The tariff as the boxes hold it; nullopt, with the reason, where a box holds no amount.
    std::optional<Tariff> edited(QString* error) const;

    TariffGrid* grid() const { return m_grid; }
    QListWidget* tariffList() const { return m_list; }
    QTableWidget* rates() const { return m_rates; }
    QTableWidget* holidays() const { return m_holidays; }
    QListWidget* users() const { return m_users; }
    QComboBox* contact() const { return m_contact; }
    QLineEdit* nameBox() const { return m_name; }
    QLineEdit* feeBox() const { return m_fee; }
    QLineEdit* minimumBox() const { return m_minimum; }
    QLineEdit* perMBBox() const { return m_perMB; }
    QSpinBox* firstUnitBox() const { return m_firstUnit; }
    QLabel* problem() const { return m_problem; }

    // The columns of the rates table.
    enum RateColumn { Days, From, To, UnitSeconds, PerUnit, PerMinute, RateColumns };

private:
    bool openDatabase();
    void reload(const QString& keep);
    void reloadHolidays();
    void reloadUsers();
    void showTariff(const Tariff& tariff);
    void addRateRow(const TariffRate& rate);
    void rateEdited(int row, int column);
    void refreshGrid();
    bool tell(const QString& text);
    void exportChosen();
    void importChosen();

    QString m_path;
    QSqlDatabase m_db;
    bool m_filling = false;
    QString m_shown; // the name of the stored tariff shown, empty for a new one

    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_fee = nullptr;
    QSpinBox* m_firstUnit = nullptr;
    QLineEdit* m_minimum = nullptr;
    QLineEdit* m_perMB = nullptr;
    QTableWidget* m_rates = nullptr;
    TariffGrid* m_grid = nullptr;
    QLabel* m_problem = nullptr;
    QTableWidget* m_holidays = nullptr;
    QDateEdit* m_holidayDate = nullptr;
    QLineEdit* m_holidayName = nullptr;
    QListWidget* m_users = nullptr;
    QComboBox* m_contact = nullptr;
    QList<QPushButton*> m_editing;
};

} // namespace tallicor
