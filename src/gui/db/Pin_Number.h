#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace tallicor {

class DataSource;

// "Registered Name": the owner's name. "Update" stores the box's text exactly as typed, the
// empty text included, and hides the window.
class Pin_Number : public QWidget
{
    Q_OBJECT
public:
    explicit Pin_Number(QWidget* parent = nullptr);

    DataSource* system() const { return m_system; }
    QLineEdit* Text1() const { return m_text1; }
    QLineEdit* Text2() const { return m_text2; }
    QPushButton* Command1() const { return m_command1; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    enum class Stored { Yes, Failed, NoRow };
    Stored storeName(QWidget* messageParent);

    DataSource* m_system = nullptr;
    QLineEdit* m_text2 = nullptr;
    QLineEdit* m_text1 = nullptr;
    QPushButton* m_command1 = nullptr;
};

} // namespace tallicor
