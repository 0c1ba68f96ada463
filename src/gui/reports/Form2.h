#pragma once

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tallicor {

// "Printer Options": the number of copies that the report run prints.
class Form2 : public QWidget
{
    Q_OBJECT
public:
    explicit Form2(QWidget* parent = nullptr);

    QLineEdit* Num_Copies() const { return m_numCopies; }
    QPushButton* Command1() const { return m_command1; }
    QPushButton* Command2() const { return m_command2; }

private:
    void command1Click(); // "Accept Number of Copies"
    void command2Click(); // "Reset Number of Copies"

    QLabel* m_label2 = nullptr;
    QLineEdit* m_numCopies = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
};

} // namespace tallicor
