#include "gui/db/PortSet.h"

#include "gui/common/MessageBox.h"
#include "gui/common/Twips.h"
#include "db/DataSource.h"
#include "db/SchemaNames.h"
#include "gui/db/WindowSupport.h"

#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>

namespace tallicor {

PortSet::PortSet(QWidget* parent)
    : QWidget(parent)
{
    dbui::setUpWindow(this, QStringLiteral("PortSet"), QStringLiteral("Port Settings"), 2760, 2190);

    m_systemDat = dbui::windowSource(this, QStringLiteral("SystemDat"), schema::table::System);

    m_frame1 = new QGroupBox(QStringLiteral("Select Port to Monitor"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    twips::place(m_frame1, 120, 120, 2520, 1335);

    // Two columns of two: ports 1 and 2 on the left, 3 and 4 on the right.
    struct Spot
    {
        int left, top;
    };
    const Spot spots[4] = {{240, 360}, {240, 840}, {1380, 360}, {1380, 840}};
    for (int i = 0; i < 4; ++i) {
        auto* o = new QRadioButton(QStringLiteral("Port %1").arg(i + 1), m_frame1);
        o->setObjectName(QStringLiteral("Option%1").arg(i + 1));
        twips::place(o, spots[i].left, spots[i].top, 1035, 315);
        const int port = i + 1;
        // clicked() comes from the user only, by mouse or by the keyboard's Space.
        connect(o, &QRadioButton::clicked, this, [this, port] { storePort(port); });
        m_option[i] = o;
    }

    m_command1 = new QPushButton(QStringLiteral("OK"), this);
    m_command1->setObjectName(QStringLiteral("Command1"));
    twips::place(m_command1, 840, 1620, 1095, 405);
    connect(m_command1, &QPushButton::clicked, this, &QWidget::hide);

    setTabOrder(m_option[0], m_option[1]);
    setTabOrder(m_option[1], m_option[2]);
    setTabOrder(m_option[2], m_option[3]);
    setTabOrder(m_option[3], m_command1);
    m_option[0]->setFocus();

    m_systemDat->open();
}

void PortSet::storePort(int port)
{
    if (!m_systemDat->isOpen() && !m_systemDat->open())
        return;
    if (!m_systemDat->hasCurrentRow()) {
        MessageBox::show(this, windowTitle(), dbui::noSettingsRowMessage(QStringLiteral("the port")));
        return;
    }
    // A fault is told through the source; the option stays set, so a second click tries again.
    if (m_systemDat->edit() && m_systemDat->setField(schema::field::PortNumber, int(qint16(port)))
        && m_systemDat->update())
        emit portStored(port);
}

} // namespace tallicor
