/*
 * An empty widget that carries only an object name and a title.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class TypeSetup : public QWidget
{
    Q_OBJECT
public:
    explicit TypeSetup(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("TypeSetup"));
        setWindowTitle(QStringLiteral("Type of Call"));
        // Closing deletes the widget, so create it with new and hold no raw pointer past the
        // close.
        setAttribute(Qt::WA_DeleteOnClose);
    }
};

} // namespace tallicor
