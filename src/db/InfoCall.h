/*
 * Sets up the Call Information window, which deletes itself when closed and so must be created
 * with new.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class InfoCall : public QWidget
{
    Q_OBJECT
public:
    explicit InfoCall(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("InfoCall"));
        setWindowTitle(QStringLiteral("Call Information"));
        setAttribute(Qt::WA_DeleteOnClose);
        setProperty("helpTopic", 10);
    }
};

} // namespace tallicor
