#pragma once

#include <QEvent>
#include <initializer_list>

class QApplication;
class QObject;

namespace tallicor {

// What every window of the program shares beyond its own code, set up once on the application:
// the program's icon on every window that brings none of its own (so that no window shows the
// window manager's generic one), Enter pressing the focused button, as on every Linux desktop
// (Space already does), and the arrow keys moving an editable list on from the entry its text
// names.
void setUpProgramWindows(QApplication* app);

// The program's one application-wide event filter. Every event of every object passes an
// application's filters, a timer's once a second too; the filters registered here are asked,
// through their eventFilter, only about events of the types they name, and nothing else pays
// for them. The last registered is asked first, as the application asks its own filters; one
// that answers true ends the event there. A filter is forgotten when it is destroyed.
void filterProgramEvents(QObject* filter, std::initializer_list<QEvent::Type> types);
void stopFilteringProgramEvents(QObject* filter);

} // namespace tallicor
