/*
 * An empty reports window with its title and help topic set; closing it deletes it, so allocate it
 * with new.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class Form1 : public QWidget
{
    Q_OBJECT
public:
    explicit Form1(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("Form1"));
        setWindowTitle(QStringLiteral("Reports"));
        setAttribute(Qt::WA_DeleteOnClose);
        setProperty("helpTopic", 40);
    }
};

} // namespace tallicor
