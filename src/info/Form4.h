/*
 * Sets up an otherwise empty widget titled as the licence agreement; it loads no text itself.
 */
#pragma once

#include <QWidget>

namespace tallicor {

class Form4 : public QWidget
{
    Q_OBJECT
public:
    explicit Form4(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setObjectName(QStringLiteral("Form4"));
        setWindowTitle(QStringLiteral("End User License Agreement"));
        // Plain pointers kept to the object dangle once it has closed.
        setAttribute(Qt::WA_DeleteOnClose);
    }
};

} // namespace tallicor
