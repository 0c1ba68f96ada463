/*
 * Shows an empty widget titled "Port Settings" that frees itself on close, so no pointer to it may
 * be used afterwards.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class PortSet : public QWidget
{
    Q_OBJECT
public:
    explicit PortSet(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("PortSet"));
        setWindowTitle(QStringLiteral("Port Settings"));
        setAttribute(Qt::WA_DeleteOnClose);
    }
};

} // namespace tallicor
