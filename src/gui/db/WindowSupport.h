#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QWidget;

namespace tallicor {

class DataSource;

// What the settings and editor windows share: their frame, their data sources over the call
// database and how an engine fault reaches the user.
namespace dbui {

// A fixed-size window with a close box and no minimise or maximise button, carrying the
// program's icon. The close box destroys it; its own buttons only hide it.
void setUpWindow(QWidget* window, const QString& name, const QString& caption, int widthTwips, int heightTwips);

// A data source over a table of the call database (makeSource), owned by the window. Every fault
// it meets (opening, reading, storing) is told to the user in the window's name; the source
// itself keeps what was typed, so the user can try again.
DataSource* windowSource(QWidget* window, const QString& name, const QString& table);

// The message for an engine fault: the reason in the program's own words, then the engine's
// own text as a detail, then (for a refused store) the assurance that nothing typed is lost.
QString faultMessage(const QString& engineText);

// The message for a System table without its settings row.
QString noSettingsRowMessage(const QString& what);

// A label at a position in twips.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int left, int top, int width, int height);
// Sets only the colour a control's text is drawn in.
void setTextColour(QWidget* widget, const QColor& colour);

} // namespace dbui
} // namespace tallicor
