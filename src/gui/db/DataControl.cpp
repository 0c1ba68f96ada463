#include "gui/db/DataControl.h"

#include "db/DataSource.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>

namespace tallicor {

namespace {

// An arrow pointing left or right, with a bar at its tip for the first and last buttons.
QIcon arrowIcon(bool right, bool bar)
{
    QPixmap pm(12, 12);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    QPainterPath tri;
    if (right) {
        tri.moveTo(bar ? 2 : 4, 1);
        tri.lineTo(bar ? 8 : 10, 6);
        tri.lineTo(bar ? 2 : 4, 11);
    } else {
        tri.moveTo(bar ? 10 : 8, 1);
        tri.lineTo(bar ? 4 : 2, 6);
        tri.lineTo(bar ? 10 : 8, 11);
    }
    tri.closeSubpath();
    p.drawPath(tri);
    if (bar)
        p.drawRect(right ? QRectF(9, 1, 2, 10) : QRectF(1, 1, 2, 10));
    return QIcon(pm);
}

QToolButton* makeButton(QWidget* parent, const QString& name, const QString& tip, bool right, bool bar)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setIcon(arrowIcon(right, bar));
    b->setFocusPolicy(Qt::NoFocus);
    b->setAutoRaise(false);
    return b;
}

} // namespace

DataControl::DataControl(DataSource* source, QWidget* parent)
    : QWidget(parent)
    , m_source(source)
{
    setObjectName(source->objectName());
    m_first = makeButton(this, QStringLiteral("first"), tr("First row"), false, true);
    m_previous = makeButton(this, QStringLiteral("previous"), tr("Previous row"), false, false);
    m_next = makeButton(this, QStringLiteral("next"), tr("Next row"), true, false);
    m_last = makeButton(this, QStringLiteral("last"), tr("Last row"), true, true);
    m_caption = new QLabel(source->caption(), this);
    m_caption->setObjectName(QStringLiteral("caption"));
    m_caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_caption->setFrameShape(QFrame::Panel);
    m_caption->setFrameShadow(QFrame::Sunken);
    m_caption->setAutoFillBackground(true);
    QPalette pal = m_caption->palette();
    pal.setColor(QPalette::Window, Qt::white);
    m_caption->setPalette(pal);
    setFocusPolicy(Qt::NoFocus);

    connect(m_first, &QToolButton::clicked, this, [this] { if (m_source) m_source->moveFirst(); });
    connect(m_previous, &QToolButton::clicked, this, [this] { if (m_source) m_source->movePrevious(); });
    connect(m_next, &QToolButton::clicked, this, [this] { if (m_source) m_source->moveNext(); });
    connect(m_last, &QToolButton::clicked, this, [this] { if (m_source) m_source->moveLast(); });
}

void DataControl::setCaption(const QString& caption)
{
    m_caption->setText(caption);
    if (m_source)
        m_source->setCaption(caption);
}

QString DataControl::caption() const
{
    return m_caption->text();
}

void DataControl::resizeEvent(QResizeEvent*)
{
    const int h = height();
    const int b = qMin(h, qMax(12, width() / 12));
    m_first->setGeometry(0, 0, b, h);
    m_previous->setGeometry(b, 0, b, h);
    m_last->setGeometry(width() - b, 0, b, h);
    m_next->setGeometry(width() - 2 * b, 0, b, h);
    m_caption->setGeometry(2 * b, 0, qMax(0, width() - 4 * b), h);
}

} // namespace tallicor
