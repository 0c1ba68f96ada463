#include "gui/db/DataControl.h"

#include "db/DataSource.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShortcut>
#include <QToolButton>

namespace tallicor {

namespace {

// An arrow pointing left or right, with a bar at its tip for the first and last buttons.
void paintArrow(QPainter& p, bool right, bool bar, const QColor& colour)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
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
}

// Drawn in the buttons' own text colour, at the screen's pixel density.
QIcon arrowIcon(bool right, bool bar, const QColor& colour)
{
    QIcon icon;
    for (const int scale : {1, 2, 3}) {
        QPixmap pm(12 * scale, 12 * scale);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.scale(scale, scale);
            paintArrow(p, right, bar, colour);
        }
        icon.addPixmap(pm);
    }
    return icon;
}

QToolButton* makeButton(QWidget* parent, const QString& name, const QString& tip, bool right, bool bar)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolTip(tip);
    b->setProperty("arrowRight", right);
    b->setProperty("arrowBar", bar);
    b->setIconSize(QSize(12, 12));
    b->setIcon(arrowIcon(right, bar, b->palette().color(QPalette::ButtonText)));
    // The arrows are reached with Tab too: a user without a mouse moves between rows with them
    // (Space or Enter), or with the keys the window gives them.
    b->setFocusPolicy(Qt::TabFocus);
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
    // The caption's white ground fixes its black text with it, whatever the desktop's colours.
    QPalette pal = m_caption->palette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        pal.setColor(group, QPalette::Window, Qt::white);
        pal.setColor(group, QPalette::WindowText, Qt::black);
    }
    m_caption->setPalette(pal);
    setFocusPolicy(Qt::NoFocus);

    // Page Up and Page Down move a row back and on, Ctrl+Home and Ctrl+End to the first and the
    // last, wherever the focus is in the window.
    const auto key = [this](QKeySequence sequence, QToolButton* button) {
        auto* shortcut = new QShortcut(sequence, this);
        shortcut->setContext(Qt::WindowShortcut);
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, button, &QToolButton::click);
    };
    key(QKeySequence(Qt::Key_PageUp), m_previous);
    key(QKeySequence(Qt::Key_PageDown), m_next);
    key(QKeySequence(Qt::CTRL | Qt::Key_Home), m_first);
    key(QKeySequence(Qt::CTRL | Qt::Key_End), m_last);

    connect(m_first, &QToolButton::clicked, this, [this] { if (m_source) m_source->moveFirst(); });
    connect(m_previous, &QToolButton::clicked, this, [this] { if (m_source) m_source->movePrevious(); });
    connect(m_next, &QToolButton::clicked, this, [this] { if (m_source) m_source->moveNext(); });
    connect(m_last, &QToolButton::clicked, this, [this] { if (m_source) m_source->moveLast(); });
}

void DataControl::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A text box keeps Ctrl+Home and Ctrl+End for its own text; in these windows they move rows.
    for (QLineEdit* box : window()->findChildren<QLineEdit*>())
        box->installEventFilter(this);
}

bool DataControl::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShortcutOverride) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Home || key->key() == Qt::Key_End) && key->modifiers() == Qt::ControlModifier)
            return true; // not taken by the box: the window's shortcut acts
    }
    return QWidget::eventFilter(watched, event);
}

void DataControl::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() != QEvent::PaletteChange)
        return;
    for (QToolButton* b : {m_first, m_previous, m_next, m_last})
        b->setIcon(arrowIcon(b->property("arrowRight").toBool(), b->property("arrowBar").toBool(),
                             b->palette().color(QPalette::ButtonText)));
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
