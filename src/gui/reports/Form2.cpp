/*
 * Takes a number of copies from the user and keeps it as text in the shared report output
 * settings. The accept button copies the box into reportOutput().Copies and hides the window,
 * while the reset button changes only the box. Until the next accept, the stored value therefore
 * stays as it was.
 */
#include "gui/reports/Form2.h"

#include "gui/common/Twips.h"
#include "reports/ReportOutput.h"
#include "gui/reports/ReportWindows.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tallicor {

Form2::Form2(QWidget* parent)
    : QWidget(parent, reportwindows::fixedDialogFlags())
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Printer Options"));
    setWindowIcon(reportwindows::programIcon());
    // Closing the window deletes it, so a pointer to it is good only until then; hiding it keeps
    // the object.
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("helpTopic", 50);
    setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25, true));
    twips::setClientSize(this, 6765, 1770);
    twips::moveWindow(this, 1095, 1485);

    m_label2 = new QLabel(QStringLiteral("Please enter the number of copies you wish to print :"), this);
    m_label2->setObjectName(QStringLiteral("Label2"));
    twips::place(m_label2, 360, 480, 4815, 255);

    m_numCopies = new QLineEdit(QStringLiteral("1"), this);
    m_numCopies->setObjectName(QStringLiteral("Num_Copies"));
    twips::place(m_numCopies, 5400, 480, 495, 375);

    m_command1 = new QPushButton(QStringLiteral("Accept Number of Copies"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 360, 1080, 2415, 255);
    connect(m_command1, &QPushButton::clicked, this, &Form2::command1Click);

    m_command2 = new QPushButton(QStringLiteral("Reset Number of Copies"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    twips::place(m_command2, 3600, 1080, 2655, 255);
    connect(m_command2, &QPushButton::clicked, this, &Form2::command2Click);

    setTabOrder(m_numCopies, m_command1);
    setTabOrder(m_command1, m_command2);
    m_numCopies->setFocus();
}

void Form2::command1Click()
{
    // Held exactly as typed: the report engine judges the number when the report runs.
    reportOutput().Copies = m_numCopies->text();
    // Hidden rather than closed, because a close would delete the window together with the text
    // typed in it.
    hide();
}

void Form2::command2Click()
{
    m_numCopies->setFocus();
    // The box alone goes back to 1; reportOutput().Copies keeps the last accepted text.
    m_numCopies->setText(QStringLiteral("1"));
}

} // namespace tallicor
