#pragma once

#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tallicor {

// "Print To File Settings": the name and type of the file that the report run writes.
class Form3 : public QWidget
{
    Q_OBJECT
public:
    explicit Form3(QWidget* parent = nullptr);

    QComboBox* OutputFileType() const { return m_outputFileType; }
    QLineEdit* OutputFileName() const { return m_outputFileName; }
    QPushButton* Command1() const { return m_command1; }
    QPushButton* Command2() const { return m_command2; }
    QPushButton* Browse() const { return m_browse; }

    // Asks for a file to write: window, title, the name to start from, the filters and the
    // filter chosen (in and out). The desktop's file dialog unless a test sets its own.
    using ChooseFile = std::function<QString(QWidget*, const QString&, const QString&, const QStringList&, QString*)>;
    static void setFileChooser(ChooseFile chooser);

    // The output file name the box holds at first: the drive's folder where the platform has
    // drive letters, the same folder in the user's home elsewhere.
    static QString defaultFileName();
    // The code of a type entry's text, compared exactly and as a whole; -1 for none.
    static int typeCode(const QString& text);

private:
    void load();
    void command1Click(); // "Accept Settings"
    void command2Click(); // "Modify Settings"
    void browseClick();
    void typeChanged(const QString& type);

    QLabel* m_label2 = nullptr;
    QComboBox* m_outputFileType = nullptr;
    QLabel* m_label1 = nullptr;
    QLineEdit* m_outputFileName = nullptr;
    QPushButton* m_command1 = nullptr;
    QPushButton* m_command2 = nullptr;
    QPushButton* m_browse = nullptr;
    QString m_givenSuffix;     // the ending the window itself gave the name
    bool m_typedSuffix = false; // the user typed an ending of their own
};

} // namespace tallicor
