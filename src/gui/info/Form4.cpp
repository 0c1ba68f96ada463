#include "gui/info/Form4.h"

#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "db/DataSource.h"
#include "db/SchemaNames.h"
#include "db/Values.h"
#include "info/License.h"
#include "gui/info/RtfView.h"

#include <QCoreApplication>
#include <QPushButton>

namespace tallicor {

namespace {

const QString kTitle = QStringLiteral("End User License Agreement");
const QString kNewInstall = schema::field::NewInstall;

Form4::EndProgram& endProgram()
{
    static Form4::EndProgram end = [] { QCoreApplication::exit(0); };
    return end;
}

} // namespace

void Form4::setEndProgram(EndProgram end)
{
    endProgram() = end ? std::move(end) : EndProgram([] { QCoreApplication::exit(0); });
}

Form4::Form4(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_DeleteOnClose);
    // Fixed in size: the controls keep their places whatever the size, so a larger window only
    // showed empty space, and a sizable frame gets the window manager's resize handle drawn
    // along its bottom edge, which reads as a strip of a control cut off.
    twips::setClientSize(this, 6690, 4050);

    m_richTextBox1 = new RtfView(this);
    m_richTextBox1->setObjectName(QStringLiteral("RichTextBox1"));
    m_richTextBox1->setFileName(QString::fromLatin1(kLicenseFileName));
    // The document names its own fonts, but the reader keeps only sizes and styles; a serif
    // reads best for a long agreement.
    m_richTextBox1->setFont(tableFont(QStringLiteral("Times New Roman"), 10));
    m_richTextBox1->setRtf(licenseRtf());
    twips::place(m_richTextBox1, 120, 120, 6375, 3135);

    m_command1 = new QPushButton(QStringLiteral("I Accept"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 1560, 3480, 1575, 495);

    m_command2 = new QPushButton(QStringLiteral("I DO NOT Accept"), this);
    m_command2->setObjectName(QStringLiteral("Command2"));
    twips::place(m_command2, 3360, 3480, 1575, 495);

    for (QPushButton* b : {m_command1, m_command2}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    setTabOrder(m_richTextBox1, m_command1);
    setTabOrder(m_command1, m_command2);
    m_richTextBox1->setFocus();

    connect(m_command1, &QPushButton::clicked, this, &Form4::command1Click);
    connect(m_command2, &QPushButton::clicked, this, &Form4::command2Click);

    m_system = makeSource(this, QStringLiteral("System"), schema::table::System);
    m_system->setCaption(QStringLiteral("Data1"));
    // A source that cannot open is told when the user answers, which is when it matters.
    m_system->open();
}

void Form4::command1Click()
{
    // Only the one row of System is edited: the source stands on it from the start.
    const bool stored = m_system->isOpen() && m_system->hasCurrentRow() && m_system->edit()
                        && m_system->setField(kNewInstall, QVariant(VbFalse)) && m_system->update();
    if (!stored) {
        const QString reason = m_system->lastError().isEmpty()
                                   ? QStringLiteral("The settings table of the call database has no row to store it in.")
                                   : m_system->lastError();
        m_system->cancelUpdate();
        MessageBox::show(this, kTitle,
                         QStringLiteral("Your acceptance of the licence agreement could not be stored in the call "
                                        "database, so the agreement will be shown again when Tallicor next starts.\n\n%1")
                             .arg(reason));
    }
    hide();
}

void Form4::command2Click()
{
    // Refusing ends the program there and then: nothing is stored, and no window's own
    // closing step runs.
    endProgram()();
}

} // namespace tallicor
