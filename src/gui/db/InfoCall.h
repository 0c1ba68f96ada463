#pragma once

#include <QWidget>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tallicor {

class DataControl;
class DataSource;

// "Call Information": the contacts, one row of OutBound at a time. The arrows of the source's
// bar move among the rows and past the last one to a new row; what is typed is stored when the
// source leaves the row, or when the window closes.
class InfoCall : public QWidget
{
    Q_OBJECT
public:
    explicit InfoCall(QWidget* parent = nullptr);

    DataSource* OutBound() const { return m_outBound; }
    DataControl* bar() const { return m_bar; }
    QLineEdit* text(int n) const { return m_text[n - 1]; }
    QCheckBox* Check1() const { return m_check1; }
    QPushButton* Command1() const { return m_command1; }
    QPushButton* Command3() const { return m_command3; }
    // The tariff the contact shown is costed by, set in the Tariffs window.
    QLabel* TariffName() const { return m_tariffName; }

protected:
    void focusInEvent(QFocusEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void deleteRecord();
    void closeForm();
    void showTariff();

    DataSource* m_outBound = nullptr;
    DataControl* m_bar = nullptr;
    QLineEdit* m_text[5] = {};
    QCheckBox* m_check1 = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command3 = nullptr;
    QLabel* m_tariffName = nullptr;
};

} // namespace tallicor
