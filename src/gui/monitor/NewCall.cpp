#include "gui/monitor/NewCall.h"

#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "gui/db/BoundControls.h"
#include "db/DataSource.h"
#include "db/Database.h"
#include "db/SchemaNames.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tallicor {

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& text, int l, int t, int w, int h)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    label->setFont(tableFont(QStringLiteral("Times New Roman"), 12, true));
    twips::place(label, l, t, w, h);
    return label;
}

DataCombo* makeCombo(QWidget* parent, const char* name, const QColor& background, int l, int t, int w, int h)
{
    auto* combo = new DataCombo(parent);
    combo->setObjectName(QString::fromLatin1(name));
    combo->setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25));
    setColours(combo, background, Qt::black);
    combo->setFocusPolicy(Qt::StrongFocus);
    // What the user types is logged as typed: the toolkit's inline completion would turn "Bo"
    // into a listed "Bob Jones", or recase a typed name, without the user choosing it.
    combo->setCompleter(nullptr);
    twips::place(combo, l, t, w, h);
    return combo;
}

} // namespace

NewCall::NewCall(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                          | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("NewCall"));
    setWindowTitle(QStringLiteral("New Call !!!"));
    setWindowIcon(icons::noteSheet());
    setAttribute(Qt::WA_DeleteOnClose);
    setProperty("helpTopic", 20);
    // Taller than it once was by the line that tells the contact's tariff and the cost so far.
    twips::setClientSize(this, 4290, 2430);
    twips::moveWindow(this, 1605, 2670);

    m_label1 = makeLabel(this, "Label1", QStringLiteral("Please Choose Call Details"), 360, 120, 3735, 375);
    m_label1->setFrameStyle(QFrame::Box | QFrame::Plain);
    m_label1->setLineWidth(1);
    setColours(m_label1, QColor(255, 255, 0), QColor(0, 0, 255));
    m_label2 = makeLabel(this, "Label2", QStringLiteral("Call To:"), 480, 720, 1455, 255);
    m_label3 = makeLabel(this, "Label3", QStringLiteral("Type of Call:"), 2520, 720, 1455, 255);

    m_dbCombo1 = makeCombo(this, "DBCombo1", QColor(0, 255, 255), 360, 960, 1815, 315);
    m_dbCombo2 = makeCombo(this, "DBCombo2", QColor(128, 255, 255), 2400, 960, 1695, 315);

    m_command1 = new QPushButton(QStringLiteral("OK"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    m_command1->setAutoDefault(false);
    m_command1->setDefault(false);
    twips::place(m_command1, 1560, 1560, 1335, 375);
    connect(m_command1, &QPushButton::clicked, this, [this] {
        // A call logged meanwhile is corrected by whoever logged it, which puts the dialog away.
        if (m_ended)
            emit correctionRequested(choice());
        else
            hide();
    });

    // In the room between the boxes and "OK": shown only once the call asked about has ended.
    m_label4 = new QLabel(this);
    m_label4->setObjectName(QStringLiteral("Label4"));
    m_label4->setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25));
    m_label4->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    twips::place(m_label4, 60, 1290, 4170, 255);
    m_label4->hide();

    m_tariffInfo = new QLabel(this);
    m_tariffInfo->setObjectName(QStringLiteral("TariffInfo"));
    m_tariffInfo->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_tariffInfo->setFont(tableFont(QStringLiteral("MS Sans Serif"), 8.25));
    twips::place(m_tariffInfo, 120, 2010, 4050, 315);

    setTabOrder(m_dbCombo1, m_dbCombo2);
    setTabOrder(m_dbCombo2, m_command1);

    // Loading opens both sources and fills both lists once; nothing refreshes them afterwards.
    m_nameList = makeSource(this, QStringLiteral("NameList"), schema::table::OutBound, SourceAccess::ReadOnly);
    m_nameList->setCaption(QStringLiteral("NameList"));
    m_callType = makeSource(this, QStringLiteral("CallType"), schema::table::TypeOfCall, SourceAccess::ReadOnly);
    m_callType->setCaption(QStringLiteral("Data1"));
    QString problem;
    for (DataSource* s : {m_nameList, m_callType}) {
        if (!s->open() && problem.isEmpty())
            problem = s->lastError();
    }
    m_dbCombo1->setRowSource(m_nameList, schema::field::Name);
    m_dbCombo1->setDataSource(m_nameList, schema::field::Name);
    m_dbCombo2->setRowSource(m_callType, schema::field::TypeOfCall);
    m_dbCombo2->setDataSource(m_callType, schema::field::TypeOfCall);
    m_dbCombo1->reload();
    m_dbCombo2->reload();
    // The box's own editor: its text is what is logged, and it tells of every change, a reload's
    // too (the combo's signals are blocked while it refills its list).
    for (DataCombo* box : {m_dbCombo1, m_dbCombo2})
        connect(box->lineEdit(), &QLineEdit::textChanged, this, [this] { emit choiceChanged(choice()); });
    if (!problem.isEmpty())
        MessageBox::show(this, QStringLiteral("Tallicor"),
                         QStringLiteral("The lists of contacts and call types could not be read: %1\n\nType the "
                                        "name called and the type of call into the boxes instead; the call is "
                                        "logged with what they hold.")
                             .arg(problem));

    m_dbCombo1->setFocus();
}

void NewCall::callEnded(const QString& loggedAs)
{
    m_ended = true;
    m_label1->setText(QStringLiteral("Call Ended and Logged"));
    const QString text = loggedAs.isEmpty() ? QStringLiteral("The call is logged. OK logs it with these boxes.")
                                            : QStringLiteral("Logged as %1. OK corrects it.").arg(loggedAs);
    m_label4->setText(m_label4->fontMetrics().elidedText(text, Qt::ElideMiddle, m_label4->width()));
    m_label4->setToolTip(text);
    m_label4->show();
}

void NewCall::askAfresh()
{
    m_ended = false;
    m_label1->setText(QStringLiteral("Please Choose Call Details"));
    m_label4->clear();
    m_label4->setToolTip(QString());
    m_label4->hide();
}

CallChoice NewCall::choice() const
{
    return {m_dbCombo1->value(), m_dbCombo2->value()};
}

void NewCall::showCost(double start, double now)
{
    const QString path = m_nameList->filePath();
    QString error;
    QSqlDatabase db = Database::acquire(path, &error);
    const bool acquired = db.isValid();
    const bool ok = acquired && m_cost.setContact(db, choice().name, &error);
    db = QSqlDatabase();
    if (acquired)
        Database::release(path);
    if (!ok) {
        // Told in the dialog itself: the call is logged all the same, and the next tick tries again.
        m_tariffInfo->setText(QStringLiteral("The contact's tariff could not be read: %1").arg(error.trimmed()));
        return;
    }
    m_tariffInfo->setText(m_cost.tariffText() + QStringLiteral(" \u2014 ") + m_cost.costText(start, now));
}

void NewCall::setChoice(const CallChoice& choice)
{
    m_dbCombo1->setEditText(choice.name);
    m_dbCombo2->setEditText(choice.type);
}

} // namespace tallicor
