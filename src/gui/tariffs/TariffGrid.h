#pragma once

#include "db/Tariff.h"

#include <QColor>
#include <QWidget>
#include <optional>

namespace tallicor {

// A tariff's week at a glance: the days down (Monday to Sunday, then holidays where the tariff
// has rates for them), the hours across, each rate in a colour of its own, from green for the
// cheapest minute to red for the dearest, with its price written in it where there is room.
class TariffGrid : public QWidget
{
    Q_OBJECT
public:
    explicit TariffGrid(QWidget* parent = nullptr);

    // Shows the tariff's rates; none shows an empty grid (a tariff that cannot be costed).
    void setPlan(const std::optional<TariffPlan>& plan);
    const std::optional<TariffPlan>& plan() const { return m_plan; }

    // The colour of a rate: the same for rates of the same price a minute.
    QColor colourOf(int rate) const;
    // "0.05 / 60 s (0.05 a minute)".
    QString priceText(int rate) const;
    // The colour shown on a day kind at a minute; invalid where nothing is shown there.
    QColor colourAt(int dayKind, int minute) const;
    // How many rows the grid shows: 7, or 8 with holidays.
    int rows() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<TariffPlan> m_plan;
    QList<QColor> m_colours;
};

} // namespace tallicor
