/*
 * An empty titled widget that Qt deletes once it is closed, so it must be created with new, not on
 * the stack.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class NewCall : public QWidget
{
    Q_OBJECT
public:
    explicit NewCall(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("NewCall"));
        setWindowTitle(QStringLiteral("New Call !!!"));
        setAttribute(Qt::WA_DeleteOnClose);
        setProperty("helpTopic", 20);
    }
};

} // namespace tallicor
