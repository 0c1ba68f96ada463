/*
 * Builds the editable combo box, the window flags and the icon that the report windows use.
 */
#include "gui/reports/ReportWindows.h"

#include "gui/common/Icons.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

namespace tallicor::reportwindows {

QComboBox* dropDownCombo(const QString& name, QWidget* parent)
{
    auto* c = new QComboBox(parent);
    c->setObjectName(name);
    c->setEditable(true);
    c->setInsertPolicy(QComboBox::NoInsert);
    c->setCompleter(nullptr);
    c->setMaxVisibleItems(12);
    // Must follow setEditable(true), which creates the line edit.
    QObject::disconnect(c->lineEdit(), &QLineEdit::editingFinished, c, nullptr);
    return c;
}

Qt::WindowFlags fixedDialogFlags()
{
    // CustomizeWindowHint turns off the default title bar buttons, so only the hints listed apply.
    return Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
}

QIcon programIcon()
{
    return icons::wristWatch();
}

} // namespace tallicor::reportwindows
