/*
 * Sets up an otherwise empty widget with an object name, a title and a help topic.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class About : public QWidget
{
    Q_OBJECT
public:
    explicit About(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("About"));
        setWindowTitle(QStringLiteral("About Tallicor"));
        // An accepted close deletes the object, so create it with new.
        setAttribute(Qt::WA_DeleteOnClose);
        setProperty("helpTopic", 70);
    }
};

} // namespace tallicor
