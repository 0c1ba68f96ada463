#pragma once

#include <QComboBox>
#include <QIcon>
#include <QString>

class QWidget;

// What the report window and its two dialogs share.
namespace tallicor::reportwindows {

// A drop-down combo box that the user may type any text into. Its text is only ever what was
// picked or typed: no completion, and no quiet change of a typed "printer" into the entry
// "Printer" when the box loses the focus (which would also raise the box's Click).
QComboBox* dropDownCombo(const QString& name, QWidget* parent);

// The flags of a window with a fixed single border, a close box and no minimise or maximise
// button.
Qt::WindowFlags fixedDialogFlags();

// The program's icon, the one its main window carries.
QIcon programIcon();

inline const QString kMessageTitle = QStringLiteral("Tallicor");

} // namespace tallicor::reportwindows
