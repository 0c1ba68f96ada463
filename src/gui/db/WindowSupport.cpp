/*
 * Gives the database windows a common frame and turns engine error text into messages for the
 * user. windowSource makes a data source and ties its error signal to a message box, whose text
 * faultMessage composes. faultMessage picks its wording by searching the error text for known
 * phrases and leaves the rest to classifyEngineError and reasonFor, so those phrases must stay in
 * step with the code that produces them.
 */
#include "gui/db/WindowSupport.h"

#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "db/DataSource.h"
#include "db/EngineError.h"

#include <QLabel>
#include <QPointer>
#include <QWidget>

namespace tallicor::dbui {

void setUpWindow(QWidget* window, const QString& name, const QString& caption, int widthTwips, int heightTwips)
{
    window->setObjectName(name);
    window->setWindowTitle(caption);
    // Qt::CustomizeWindowHint turns off the default title-bar hints, so a button wanted later has
    // to be named in this list.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                           | Qt::WindowCloseButtonHint);
    window->setWindowIcon(icons::wristWatch());
    // An accepted close deletes the window, so a pointer that may outlive it belongs in a
    // QPointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    twips::setClientSize(window, widthTwips, heightTwips);
}

namespace {

// The switch has no default label, so a compiler can warn when a new EngineFault value is left
// out. NotADatabase and Other break out to the general sentence at the end.
QString reasonFor(EngineFault fault)
{
    switch (fault) {
    case EngineFault::InputOutput:
        return QStringLiteral("The disk reported an error while the call database was read or written. Check the "
                              "disk, and that the files beside the database can be written.");
    case EngineFault::Damaged:
        return QStringLiteral("The call database is damaged; see the help topic \"A damaged call database\".");
    case EngineFault::ReadOnly:
        return QStringLiteral("The call database file is read-only, so nothing can be stored in it. Check the "
                              "file's permissions, or whether its disk is write-protected.");
    case EngineFault::Locked:
        return QStringLiteral("The call database is in use by another program, which keeps it locked. Close that "
                              "program, or try again in a moment.");
    case EngineFault::DiskFull:
        return QStringLiteral("The disk that holds the call database is full.");
    case EngineFault::NotADatabase:
    case EngineFault::Other:
        break;
    }
    return QStringLiteral("The call database did not accept the change.");
}

} // namespace

// The tests run from the most specific to the most general, and the first match wins. A text such
// as "Calls is not open" gets the cannot-open message with its details, and never reaches
// classifyEngineError.
QString faultMessage(const QString& engineText)
{
    // The lower-case copy serves only the matching; the user sees the engine's text in its own
    // case.
    const QString lower = engineText.toLower();
    const QString kept =
        QStringLiteral("\n\nNothing you typed has been lost: it is still in the window, so you can try again.");
    // The program's own refusal needs no translation.
    if (lower.contains(QLatin1String("is not an amount of money")) || lower.contains(QLatin1String("and a cost cannot be")))
        return engineText + kept;
    const QString detail = QStringLiteral("\n\nDetails: ") + engineText.trimmed();
    // This branch leaves out the assurance about typed text, because a window without its database
    // has nothing to store again.
    if (lower.contains(QLatin1String("could not be opened")) || lower.contains(QLatin1String("has no table"))
        || lower.contains(QLatin1String("is not open")))
        return QStringLiteral("Tallicor cannot open the call database, so this window can neither show nor store "
                              "anything.")
            + detail;
    return reasonFor(classifyEngineError(engineText)) + detail + kept;
}

QString noSettingsRowMessage(const QString& what)
{
    return QStringLiteral("The call database holds no settings row (its System table is empty), so %1 cannot be "
                          "stored. Nothing was changed.")
        .arg(what);
}

// The signal is connected before the source is handed back, so a fault in the caller's first
// open() is already reported.
DataSource* windowSource(QWidget* window, const QString& name, const QString& table)
{
    DataSource* s = makeSource(window, name, table);
    QPointer<QWidget> w(window);
    // With the window as context object, Qt drops the connection when the window is destroyed. The
    // QPointer turns null at that point too, which is why the title is read only after a test.
    QObject::connect(s, &DataSource::errorOccurred, window, [w](const QString& text) {
        MessageBox::show(w, w ? w->windowTitle() : QString(), faultMessage(text));
    });
    return s;
}

QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top, int width, int height)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    twips::place(l, left, top, width, height);
    return l;
}

void setTextColour(QWidget* widget, const QColor& colour)
{
    // Labels draw with WindowText and entry fields with Text, so both are set. Naming no colour
    // group changes the active, inactive and disabled states alike.
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour);
    p.setColor(QPalette::Text, colour);
    widget->setPalette(p);
}

} // namespace tallicor::dbui
