#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QRadioButton>
#include <QStyle>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <QtTest>

// Checks shared by the tests of the program's windows.
namespace windowchecks {

// At the tests' 96 dots per inch, 15 twips make a pixel.
inline QSize twipsSize(int w, int h)
{
    return QSize(qRound(w / 15.0), qRound(h / 15.0));
}

inline QRect twipsRect(int l, int t, int w, int h)
{
    return QRect(qRound(l / 15.0), qRound(t / 15.0), qRound(w / 15.0), qRound(h / 15.0));
}

// The title bar's close box: the window is destroyed once deferred deletes run.
inline void closeBox(QWidget* w)
{
    QPointer<QWidget> p(w);
    w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(p.isNull());
}

// A secondary window's frame: caption, fixed client size in twips, a close box that destroys it,
// no minimise or maximise button, an icon, and its help topic (an invalid value: none).
inline void checkDialogFrame(QWidget* w, const QString& title, int widthTwips, int heightTwips,
                             const QVariant& helpTopic)
{
    QCOMPARE(w->windowTitle(), title);
    QCOMPARE(w->size(), twipsSize(widthTwips, heightTwips));
    QCOMPARE(w->minimumSize(), w->maximumSize());
    QVERIFY(w->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(w->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
    QVERIFY(w->testAttribute(Qt::WA_DeleteOnClose));
    QVERIFY(!w->windowIcon().isNull());
    if (helpTopic.isValid())
        QCOMPARE(w->property("helpTopic").toInt(), helpTopic.toInt());
    else
        QVERIFY(!w->property("helpTopic").isValid());
}

inline int twipsToPixels(int t)
{
    return qRound(t / 15.0);
}

// The controls that take the focus, in the order Tab visits them from the first.
inline QStringList tabOrder(QWidget* first, int count)
{
    QStringList order;
    QWidget* x = first;
    for (int i = 0; i < count && x; ++i) {
        order.append(x->objectName());
        x = x->nextInFocusChain();
        while (x != first && (x->focusPolicy() == Qt::NoFocus || !x->isEnabled() || x->isWindow()))
            x = x->nextInFocusChain();
    }
    return order;
}

// The text a control shows, or an empty text for controls without one.
inline QString shownText(const QWidget* w)
{
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    return {};
}

// Every named control lies wholly inside its parent, and every caption fits its control, so
// nothing a user needs to read is cut off. Returns the problems found.
inline QStringList layoutProblems(QWidget* window)
{
    QStringList problems;
    const auto all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (w->objectName().isEmpty() || !w->parentWidget() || w->isWindow())
            continue;
        const QRect inside = w->parentWidget()->rect();
        if (!inside.contains(w->geometry()))
            problems.append(QStringLiteral("%1 lies outside %2").arg(w->objectName(), w->parentWidget()->objectName()));
        const QString text = shownText(w);
        const int advance = w->fontMetrics().horizontalAdvance(text);
        int room = w->width();
        if (qobject_cast<QRadioButton*>(w) || qobject_cast<QCheckBox*>(w)) {
            if (!text.isEmpty() && w->sizeHint().width() > w->width())
                problems.append(QStringLiteral("%1's caption does not fit").arg(w->objectName()));
            continue;
        }
        if (qobject_cast<QPushButton*>(w))
            room -= 2 * w->style()->pixelMetric(QStyle::PM_ButtonMargin);
        if (auto* l = qobject_cast<QLabel*>(w))
            room = l->contentsRect().width();
        if (qobject_cast<QGroupBox*>(w))
            room -= 16;
        if (!qobject_cast<QLineEdit*>(w) && advance > room)
            problems.append(QStringLiteral("%1's text \"%2\" does not fit").arg(w->objectName(), text));
        if ((qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w)) && w->fontMetrics().height() > w->height())
            problems.append(QStringLiteral("%1 is lower than its text").arg(w->objectName()));
    }
    return problems;
}

// Every control the window shows is shown whole: none is cut off by the window's edge (or by the
// control it lies in), which would leave a strip of it along the bottom or the right. A control
// wholly out of sight (as a fixed layout may place one below the client area) is not cut, nor is
// one inside a scrolled area, which is reached by scrolling. Returns the controls cut, with the
// part of each that shows.
inline QStringList cutControls(QWidget* window)
{
    QStringList cut;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->window() != window || w->size().isEmpty())
            continue;
        bool scrolled = false;
        QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
        const QRect whole = shown;
        for (QWidget* p = w->parentWidget(); p; p = p->parentWidget()) {
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(p);
            shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
            if (p == window)
                break;
        }
        if (scrolled || shown.isEmpty() || shown == whole)
            continue;
        const QString name = w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className())
                                                        : w->objectName();
        cut.append(QStringLiteral("%1 at %2,%3 %4x%5 shows only %6x%7 of itself")
                       .arg(name)
                       .arg(whole.x())
                       .arg(whole.y())
                       .arg(whole.width())
                       .arg(whole.height())
                       .arg(shown.width())
                       .arg(shown.height()));
    }
    return cut;
}

} // namespace windowchecks
