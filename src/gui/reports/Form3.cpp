#include "gui/reports/Form3.h"

#include "gui/common/Twips.h"
#include "reports/ReportOutput.h"
#include "gui/reports/ReportWindows.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tallicor {

namespace {

// The type list's entries in list order, with their codes (5 is not used).
struct TypeEntry
{
    const char* text;
    qint16 code;
};
const TypeEntry kTypes[] = {
    {"Comma Separated", 4}, {"Tab Separated", 1}, {"Record Format", 0},
    {"Text Format", 2},     {"DIF Format", 3},    {"Tab Separated Text", 6},
};

} // namespace

Form3::Form3(QWidget* parent)
    : QWidget(parent, reportwindows::fixedDialogFlags())
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Print To File Settings"));
    setWindowIcon(reportwindows::programIcon());
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("helpTopic", 60);
    setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25, true));
    twips::setClientSize(this, 8070, 2880);
    twips::moveWindow(this, 1095, 1485);

    m_label2 = new QLabel(QStringLiteral("Select the output type :"), this);
    m_label2->setObjectName(QStringLiteral("Label2"));
    twips::place(m_label2, 120, 240, 3855, 255);

    m_outputFileType = reportwindows::dropDownCombo(QStringLiteral("OutputFileType"), this);
    m_outputFileType->setEditText(QStringLiteral("  "));
    twips::place(m_outputFileType, 4200, 240, 3735, 315);

    m_label1 = new QLabel(QStringLiteral("Enter output file name  ( including path ) :"), this);
    m_label1->setObjectName(QStringLiteral("Label1"));
    twips::place(m_label1, 120, 1080, 3855, 255);

    m_outputFileName = new QLineEdit(defaultFileName(), this);
    m_outputFileName->setObjectName(QStringLiteral("OutputFileName"));
    twips::place(m_outputFileName, 4200, 1080, 3735, 285);

    m_command1 = new QPushButton(QStringLiteral("Accept Settings"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 480, 2040, 2895, 375);
    connect(m_command1, &QPushButton::clicked, this, &Form3::command1Click);

    m_command2 = new QPushButton(QStringLiteral("Modify Settings"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    twips::place(m_command2, 4080, 2040, 3255, 375);
    connect(m_command2, &QPushButton::clicked, this, &Form3::command2Click);

    setTabOrder(m_outputFileName, m_outputFileType);
    setTabOrder(m_outputFileType, m_command1);
    setTabOrder(m_command1, m_command2);
    m_outputFileName->setFocus();

    load();
}

QString Form3::defaultFileName()
{
#ifdef Q_OS_WIN
    return QStringLiteral("c:\\PellwickSoftware\\OutFile.txt");
#else
    // No drive letters here: the same folder and file, in the user's home.
    return QDir::toNativeSeparators(QDir::homePath() + QStringLiteral("/PellwickSoftware/OutFile.txt"));
#endif
}

int Form3::typeCode(const QString& text)
{
    for (const TypeEntry& t : kTypes) {
        if (text == QLatin1String(t.text))
            return t.code;
    }
    return -1;
}

void Form3::load()
{
    for (const TypeEntry& t : kTypes)
        m_outputFileType->addItem(QLatin1String(t.text));
    // Set as text: no entry is chosen by its position.
    m_outputFileType->setCurrentIndex(-1);
    m_outputFileType->setEditText(QStringLiteral("Comma Separated"));
}

void Form3::command1Click()
{
    reportOutput().FileName = m_outputFileName->text();
    const int code = typeCode(m_outputFileType->currentText());
    if (code >= 0)
        reportOutput().FileType = qint16(code);
    hide();
}

void Form3::command2Click()
{
    m_outputFileType->setFocus();
}

} // namespace tallicor
