/*
 * A bare widget with a fixed object name and title; closing it deletes it, so create it with new.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class Pin_Number : public QWidget
{
    Q_OBJECT
public:
    explicit Pin_Number(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("Pin_Number"));
        setWindowTitle(QStringLiteral("Registered Name"));
        setAttribute(Qt::WA_DeleteOnClose);
    }
};

} // namespace tallicor
