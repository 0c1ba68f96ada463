// Costing a 10-hour call under a tariff of 10 rates (Friday 15:00 into Saturday, over seven
// rate changes and midnight, in Europe/London), with units of 6 s (6,000 units) and of 60 s,
// beside the per-minute rule that costs a contact without a tariff, in the same run. Target:
// under 1 ms for the tariff (tariff_us), so that the New call dialog's running cost never
// holds up the tick; x_bare is the ratio to the per-minute rule.
#include "db/Tariff.h"
#include "db/Cost.h"

#include <benchmark/benchmark.h>

#include <QElapsedTimer>

using namespace tallicor;

namespace {

Tariff tenRates(int unitSeconds)
{
    const auto r = [unitSeconds](const char* days, const char* from, const char* to, const char* price) {
        return TariffRate{QLatin1String(days), QLatin1String(from), QLatin1String(to), unitSeconds,
                          *Money::parse(QLatin1String(price), QLocale::c())};
    };
    return Tariff{QStringLiteral("ten rates"), *Money::parse(QStringLiteral("0.10"), QLocale::c()), 0, {}, {},
                  {r("Mon-Fri", "00:00", "06:00", "0.01"), r("Mon-Fri", "06:00", "08:00", "0.03"),
                   r("Mon-Fri", "08:00", "12:00", "0.10"), r("Mon-Fri", "12:00", "14:00", "0.08"),
                   r("Mon-Fri", "14:00", "18:00", "0.10"), r("Mon-Fri", "18:00", "20:00", "0.05"),
                   r("Mon-Fri", "20:00", "00:00", "0.03"), r("Sat", "00:00", "12:00", "0.02"),
                   r("Sat", "12:00", "00:00", "0.02"), r("Sun", "00:00", "00:00", "0.01")}};
}

// range(0): the unit's seconds.
void BM_TenHourCallUnderTenRates(benchmark::State& state)
{
    QString error;
    const std::optional<TariffPlan> plan = TariffPlan::make(tenRates(int(state.range(0))), &error);
    if (!plan) {
        state.SkipWithError(qPrintable(error));
        return;
    }
    const QTimeZone london("Europe/London");
    const Holidays holidays({{QDate(2026, 12, 25), QStringLiteral("Christmas Day")}});
    const QDateTime start(QDate(2026, 6, 5), QTime(15, 0), london);
    const qint64 seconds = 10 * 3600;
    const Charge perMinute{QStringLiteral("0.05"), -1};

    double tariffSeconds = 0;
    double bareSeconds = 0;
    QElapsedTimer timer;
    for (auto _ : state) {
        timer.start();
        const CallCost cost = plan->cost(start, seconds, 123456789, holidays, london);
        const qint64 t = timer.nsecsElapsed();
        benchmark::DoNotOptimize(cost.total);
        timer.start();
        const QVariant plain = costOf(perMinute, seconds / 60);
        const qint64 b = timer.nsecsElapsed();
        benchmark::DoNotOptimize(plain);
        tariffSeconds += double(t) / 1e9;
        bareSeconds += double(b) / 1e9;
        state.SetIterationTime(double(t) / 1e9);
    }
    const double n = double(state.iterations());
    state.counters["tariff_us"] = tariffSeconds / n * 1e6;
    state.counters["bare_us"] = bareSeconds / n * 1e6;
    state.counters["x_bare"] = bareSeconds > 0 ? tariffSeconds / bareSeconds : 0;
}

} // namespace

BENCHMARK(BM_TenHourCallUnderTenRates)->Arg(6)->Arg(60)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
