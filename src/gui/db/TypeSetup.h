#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tallicor {

class DataControl;
class DataSource;

// "Type of Call": the call types, one row of TypeOfCall at a time, browsed, added past the
// last row, renamed and deleted as in the contacts editor.
class TypeSetup : public QWidget
{
    Q_OBJECT
public:
    explicit TypeSetup(QWidget* parent = nullptr);

    DataSource* TypeCall() const { return m_typeCall; }
    DataControl* bar() const { return m_bar; }
    QLineEdit* Text2() const { return m_text2; }
    QPushButton* Command1() const { return m_command1; }
    QPushButton* Command3() const { return m_command3; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void deleteRecord();
    void closeForm();

    DataSource* m_typeCall = nullptr;
    DataControl* m_bar = nullptr;
    QLineEdit* m_text2 = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command3 = nullptr;
};

} // namespace tallicor
