/*
 * Collects the name and type of a report's output file and writes both to the shared report output
 * settings when the user accepts. The type table drives the list, the dialog filters, the endings
 * and the stored codes. Choosing a type renames the file's ending through typeChanged, unless the
 * user typed an ending of their own. Browsing can set name and type together. Two members,
 * m_givenSuffix and m_typedSuffix, carry that distinction between the handlers and must be updated
 * together with the name.
 */
#include "gui/reports/Form3.h"

#include "gui/common/Twips.h"
#include "reports/ReportOutput.h"
#include "gui/reports/ReportWindows.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace tallicor {

namespace {

// The type list's entries in list order, with their codes (5 is not used).
struct TypeEntry
{
    const char* text;
    // The value stored in FileType. It differs from the position in the list: the first entry has
    // code 4 and the third has code 0.
    qint16 code;
    const char* suffix; // the usual ending of a file of the type
};
const TypeEntry kTypes[] = {
    {"Comma Separated", 4, "csv"}, {"Tab Separated", 1, "tsv"}, {"Record Format", 0, "txt"},
    {"Text Format", 2, "txt"},     {"DIF Format", 3, "dif"},    {"Tab Separated Text", 6, "txt"},
};

// Matches the whole text exactly, case included, and returns a pointer into the static table, or
// null for text that is no entry.
const TypeEntry* typeEntry(const QString& text)
{
    for (const TypeEntry& t : kTypes) {
        if (text == QLatin1String(t.text))
            return &t;
    }
    return nullptr;
}

// Gives, for example, "DIF Format (*.dif)". browseClick finds the picked type by comparing these
// strings, so they must differ between entries; three types share txt and only their names tell
// them apart.
QString filterOf(const TypeEntry& t)
{
    return QStringLiteral("%1 (*.%2)").arg(QLatin1String(t.text), QLatin1String(t.suffix));
}

// The name with the ending given, in place of the one it has (a name without one gets it).
QString withSuffix(const QString& name, const QString& suffix)
{
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot counts only after the first character of the last path part. In "/home/a.b/out" the
    // dot is at 7 and the slash at 9, so the name has no ending and becomes "/home/a.b/out.csv";
    // ".profile" becomes ".profile.csv".
    const QString stem = dot > slash + 1 ? name.left(dot) : name;
    return stem + QLatin1Char('.') + suffix;
}

QString suffixOf(const QString& name)
{
    const qsizetype slash = std::max(name.lastIndexOf(QLatin1Char('/')), name.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // The same dot rule as in withSuffix, so that both agree on what an ending is. "out." gives an
    // empty string here.
    return dot > slash + 1 ? name.mid(dot + 1) : QString();
}

Form3::ChooseFile& chooserOverride()
{
    // Empty until setFileChooser is called, and an empty function makes browseClick use the
    // desktop's dialog. It is shared by all windows of this class.
    static Form3::ChooseFile chooser;
    return chooser;
}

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
    m_givenSuffix = suffixOf(m_outputFileName->text());
    // The ending typed by the user is theirs; one the window gave follows the type.
    connect(m_outputFileName, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString suffix = suffixOf(text);
        // textEdited comes only from the user's edits, not from setText, so the window's own
        // renaming never sets this. With "txt" given, "out.dat" sets the flag, and deleting the
        // ending clears it again.
        m_typedSuffix = !suffix.isEmpty() && suffix != m_givenSuffix;
    });

    // Under the name box, at its right edge: the desktop's own file dialog.
    m_browse = new QPushButton(QStringLiteral("&Browse..."), this);
    m_browse->setObjectName(QStringLiteral("Browse"));
    twips::place(m_browse, 6600, 1440, 1335, 375);
    connect(m_browse, &QPushButton::clicked, this, &Form3::browseClick);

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
    setTabOrder(m_command2, m_browse);
    m_outputFileName->setFocus();

    load();
    // Connected only after load(), because filling the list and setting its text also signal a
    // change, which would turn the default OutFile.txt into OutFile.csv at once.
    connect(m_outputFileType, &QComboBox::currentTextChanged, this, &Form3::typeChanged);
}

void Form3::setFileChooser(ChooseFile chooser)
{
    chooserOverride() = std::move(chooser);
}

void Form3::typeChanged(const QString& type)
{
    const TypeEntry* t = typeEntry(type);
    // The box is editable, so this also runs on half-typed text; nothing is renamed until the text
    // is a full entry.
    if (!t || m_typedSuffix)
        return;
    const QString name = m_outputFileName->text();
    if (name.trimmed().isEmpty())
        return;
    m_givenSuffix = QLatin1String(t->suffix);
    const QString renamed = withSuffix(name, m_givenSuffix);
    if (renamed != name)
        m_outputFileName->setText(renamed);
}

void Form3::browseClick()
{
    QStringList filters;
    for (const TypeEntry& t : kTypes)
        filters.append(filterOf(t));
    filters.append(QStringLiteral("All files (*)"));
    const TypeEntry* current = typeEntry(m_outputFileType->currentText());
    // With text that is no entry, the dialog starts on "All files (*)".
    QString filter = current ? filterOf(*current) : filters.last();
    QString start = m_outputFileName->text().trimmed();
    if (start.startsWith(QLatin1String("~/")))
        start = QDir::homePath() + start.mid(1);
    const QString title = QStringLiteral("Output file");
    QString chosen;
    if (chooserOverride())
        chosen = chooserOverride()(this, title, start, filters, &filter);
    else
        chosen = QFileDialog::getSaveFileName(this, title, start, filters.join(QStringLiteral(";;")), &filter);
    // Cancelling leaves the name, the type and the suffix state as they were.
    if (chosen.isEmpty())
        return;
    // A type picked in the dialog is the type of the file.
    for (const TypeEntry& t : kTypes) {
        // "All files (*)" equals no entry's filter, so it keeps the current type. Setting the text
        // runs typeChanged on the old name; the assignments below then replace the name and both
        // suffix members.
        if (filter == filterOf(t) && m_outputFileType->currentText() != QLatin1String(t.text)) {
            m_outputFileType->setEditText(QLatin1String(t.text));
            current = &t;
        }
    }
    QString suffix = suffixOf(chosen);
    // A name without an ending gets that of the type: "report" becomes "report.csv" for Comma
    // Separated. With no known type it stays bare.
    if (suffix.isEmpty() && current) {
        suffix = QLatin1String(current->suffix);
        chosen = withSuffix(chosen, suffix);
    }
    m_givenSuffix = current ? QLatin1String(current->suffix) : suffix;
    // With Comma Separated, "out.dat" counts as the user's own ending and survives later type
    // changes, while "out.csv" will follow them.
    m_typedSuffix = !suffix.isEmpty() && suffix != m_givenSuffix;
    m_outputFileName->setText(QDir::toNativeSeparators(chosen));
    m_outputFileName->setFocus();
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
    // No entry has a negative code, so callers can test for a match with >= 0; 0 itself is a valid
    // code.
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
    // Text that is no entry leaves the earlier FileType in place, though the file name has been
    // stored already.
    if (code >= 0)
        reportOutput().FileType = qint16(code);
    hide();
}

void Form3::command2Click()
{
    // Only moves the focus to the type list; the boxes and the stored settings do not change.
    m_outputFileType->setFocus();
}

} // namespace tallicor
