#pragma once

class QApplication;

namespace tallicor {

// What every window of the program shares beyond its own code, set up once on the application:
// the program's icon on every window that brings none of its own (so that no window shows the
// window manager's generic one), Enter pressing the focused button, as on every Linux desktop
// (Space already does), and the arrow keys moving an editable list on from the entry its text
// names.
void setUpProgramWindows(QApplication* app);

} // namespace tallicor
