/*
 * Draws a tariff's week as a table of coloured stretches, one row for each kind of day and 24
 * hours across. setPlan() is where the state changes: it works out one colour for each rate, fixes
 * the height for the number of rows and asks for a repaint. paintEvent() and the lookups then only
 * read the plan and those colours. A rate is known throughout by its index in the tariff's list,
 * which is also its index in m_colours.
 */
#include "gui/tariffs/TariffGrid.h"

#include <QPainter>
#include <algorithm>

namespace tallicor {

namespace {

constexpr int kLabelWidth = 80;
constexpr int kHeaderHeight = 18;
constexpr int kRowHeight = 22;
constexpr int kMinutesPerDay = 24 * 60;

} // namespace

TariffGrid::TariffGrid(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("WeekGrid"));
    // At least 80 + 24 * 16 = 464 pixels wide and 18 + 7 * 22 = 172 high, enough for 16 pixels an
    // hour and the seven weekdays.
    setMinimumSize(kLabelWidth + 24 * 16, kHeaderHeight + 7 * kRowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TariffGrid::setPlan(const std::optional<TariffPlan>& plan)
{
    m_plan = plan;
    m_colours.clear();
    if (m_plan) {
        // The rates' prices a minute, cheapest first: each price one step from green to red.
        const QList<TariffRate>& rates = m_plan->tariff().rates;
        QList<qint64> prices;
        // Rates are compared by the minute because their units differ in length. One price is
        // added for each rate in the tariff's order, which keeps m_colours in step with the rates.
        for (const TariffRate& r : rates)
            prices.append(perMinuteFromPerUnit(r.perUnit, r.unitSeconds).units());
        QList<qint64> steps = prices;
        std::sort(steps.begin(), steps.end());
        steps.erase(std::unique(steps.begin(), steps.end()), steps.end());
        for (qint64 price : prices) {
            // The rank is the price's place among the distinct prices. Prices of 5, 10, 10 and 20
            // give steps 5, 10, 20, ranks 0, 1, 1, 2 and hues 120, 60, 60, 0. With a single step
            // the hue is 120, which also avoids dividing by zero.
            const int rank = int(std::lower_bound(steps.begin(), steps.end(), price) - steps.begin());
            const int hue = steps.size() > 1 ? 120 - 120 * rank / int(steps.size() - 1) : 120;
            m_colours.append(QColor::fromHsv(hue, 110, 240));
        }
    }
    // The extra pixel holds the line under the last row. The height is set here because a plan
    // with holiday rates has a row more.
    setFixedHeight(kHeaderHeight + rows() * kRowHeight + 1);
    update();
}

QColor TariffGrid::colourOf(int rate) const
{
    // An index outside the list, such as a negative one for no rate, gives an invalid colour.
    return rate >= 0 && rate < m_colours.size() ? m_colours.at(rate) : QColor();
}

QString TariffGrid::priceText(int rate) const
{
    if (!m_plan || rate < 0 || rate >= m_plan->tariff().rates.size())
        return QString();
    const TariffRate& r = m_plan->tariff().rates.at(rate);
    return QStringLiteral("%1 / %2 s (%3 a minute)")
        .arg(r.perUnit.toPlainText())
        .arg(r.unitSeconds)
        .arg(perMinuteFromPerUnit(r.perUnit, r.unitSeconds).toPlainText());
}

QColor TariffGrid::colourAt(int dayKind, int minute) const
{
    if (!m_plan || dayKind >= rows())
        return QColor();
    return colourOf(m_plan->rateAt(dayKind, minute));
}

int TariffGrid::rows() const
{
    return m_plan && m_plan->hasHolidayRates() ? kDayKinds : 7;
}

QSize TariffGrid::sizeHint() const
{
    return QSize(kLabelWidth + 24 * 28, kHeaderHeight + rows() * kRowHeight + 1);
}

void TariffGrid::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const double hourWidth = double(width() - kLabelWidth - 1) / 24.0;
    // Both edges of a cell come from this one rounding, so neighbouring stretches meet without a
    // gap. At 561 pixels wide an hour takes (561 - 81) / 24 = 20, and minute 90 lies at 80 + 30 =
    // 110.
    const auto xOf = [&](int minute) { return kLabelWidth + int(minute * hourWidth / 60.0 + 0.5); };
    p.setPen(palette().color(QPalette::WindowText));
    // Below 22 pixels an hour only every third hour is labelled, so that the numbers do not run
    // together.
    for (int h = 0; h < 24; h += (hourWidth < 22 ? 3 : 1))
        p.drawText(QRect(xOf(h * 60), 0, int(hourWidth * 3), kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QStringLiteral("%1").arg(h, 2, 10, QLatin1Char('0')));
    // The colours first, then the hour lines, then the prices over both.
    const auto cells = [&](auto&& draw) {
        // Without a plan the loop ends at once, so the callers below need no test and may use
        // m_plan inside their drawing.
        for (int row = 0; m_plan && row < rows(); ++row) {
            const int y = kHeaderHeight + row * kRowHeight;
            for (const TariffPlan::Stretch& s : m_plan->day(row))
                draw(QRect(xOf(s.from), y, xOf(s.to) - xOf(s.from), kRowHeight), s.rate);
        }
    };
    cells([&](const QRect& cell, int rate) { p.fillRect(cell, colourOf(rate)); });
    p.setPen(palette().color(QPalette::Mid));
    for (int h = 0; h <= 24; ++h)
        p.drawLine(xOf(h * 60), kHeaderHeight, xOf(h * 60), kHeaderHeight + rows() * kRowHeight);
    for (int row = 0; row <= rows(); ++row)
        p.drawLine(kLabelWidth, kHeaderHeight + row * kRowHeight, xOf(kMinutesPerDay), kHeaderHeight + row * kRowHeight);
    p.setPen(Qt::black);
    cells([&](const QRect& cell, int rate) {
        const QString price = m_plan->tariff().rates.at(rate).perUnit.toPlainText();
        const QRect text = cell.adjusted(2, 3, -2, -3);
        const int width = p.fontMetrics().horizontalAdvance(price) + 6;
        // A stretch too narrow for its price keeps its colour and goes without the text.
        if (width >= text.width())
            return;
        const QRect box(text.center().x() - width / 2, text.top(), width, text.height());
        // Painted again in the rate's colour to cover the hour lines behind the price.
        p.fillRect(box, colourOf(rate));
        p.drawText(box, Qt::AlignCenter, price);
    });
    p.setPen(palette().color(QPalette::WindowText));
    for (int row = 0; row < rows(); ++row) {
        const int y = kHeaderHeight + row * kRowHeight;
        const QString label = row == kHolidayKind ? QStringLiteral("Holidays") : dayKindName(row);
        p.drawText(QRect(0, y, kLabelWidth - 4, kRowHeight), Qt::AlignRight | Qt::AlignVCenter, label);
    }
}

} // namespace tallicor
