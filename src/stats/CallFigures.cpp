#include "stats/CallFigures.h"

#include "db/Database.h"
#include "db/Money.h"
#include "db/RowReader.h"
#include "db/SchemaNames.h"
#include "db/TariffStore.h"
#include "db/Values.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QUuid>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace tallicor::stats {

namespace {

    // Lookups by the bytes SQLite hands out, without making a string per row.
    struct Hash
    {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view> {}(s); }
    };
    using ByName = std::unordered_map<std::string, Figures, Hash, std::equal_to<>>;

    // At most this many connections read one range side by side.
    constexpr int kMaxParts = 4;

    // Start, Name, TypeOfCall, Length and LocalCall of the calls that started in a range of days.
    const QByteArray& rangeSql()
    {
        using namespace schema;
        const auto q = [](const QString& name) { return Database::quoteName(name); };
        static const QByteArray sql = QStringLiteral("SELECT %1, %2, %3, %4, %5 FROM %6 WHERE %1 >= ?1 AND %1 < ?2")
                                          .arg(q(field::Start), q(field::Name), q(field::TypeOfCall), q(field::Length),
                                              q(field::LocalCall), q(table::OutBoundData))
                                          .toUtf8();
        return sql;
    }

    Figures& at(ByName& map, std::string_view key)
    {
        auto it = map.find(key);
        if (it == map.end())
            it = map.emplace(std::string(key), Figures()).first;
        return it->second;
    }

    QList<NamedFigures> ranked(const ByName& map)
    {
        QList<NamedFigures> out;
        out.reserve(qsizetype(map.size()));
        for (const auto& [key, f] : map) {
            const QString name = QString::fromUtf8(key.data(), qsizetype(key.size()));
            out.append({ name.isEmpty() ? kNone : name, f });
        }
        std::sort(out.begin(), out.end(), [](const NamedFigures& a, const NamedFigures& b) {
            if (a.figures.cost != b.figures.cost)
                return a.figures.cost > b.figures.cost;
            if (a.figures.calls != b.figures.calls)
                return a.figures.calls > b.figures.calls;
            return a.name < b.name;
        });
        return out;
    }

    // The sums of the months first to last (exclusive) of bounds.
    struct Part
    {
        int first = 0;
        std::vector<Figures> months;
        ByName contacts;
        ByName types;
        Figures total;
        QString error;
    };

    void readPart(const QString& path, const std::vector<double>& bounds, int first, int last, Part* part)
    {
        RowReader rows;
        if (!rows.openReadOnly(path, Database::kBusyTimeoutMs)) {
            part->error = rows.engineMessage();
            return;
        }
        // One forward pass reads each page once: a small page cache serves it as well as a large one.
        sqlite3_exec(rows.connection(), "PRAGMA cache_size = -256", nullptr, nullptr, nullptr);

        // Whole calendar days as half-open ranges, as the reports select them, so that the index on
        // Start serves.
        if (!rows.prepare(rangeSql(), { bounds[size_t(first)], bounds[size_t(last)] })) {
            part->error = rows.engineMessage();
            return;
        }

        // Costs stored as texts (a contact's cost per call copied as typed) repeat: each is read once.
        std::unordered_map<std::string, std::optional<qint64>, Hash, std::equal_to<>> textCosts;
        // Made once: a locale made for each row would cost more than the row.
        const QLocale locale;
        const auto begin = bounds.begin() + first;
        const auto end = bounds.begin() + last + 1;
        while (rows.next()) {
            const double start = rows.real(0);
            const auto month = std::upper_bound(begin, end, std::trunc(start)) - begin - 1;
            if (month < 0 || month >= last - first)
                continue;
            Figures one;
            one.calls = 1;
            one.minutes = std::llround(rows.real(3));
            std::optional<qint64> cost;
            switch (rows.type(4)) {
            case SQLITE_INTEGER:
            case SQLITE_FLOAT:
                cost = storedUnits(QVariant(rows.real(4)), locale);
                break;
            case SQLITE_NULL:
                cost = 0; // no cost entered
                break;
            default: {
                const std::string_view text = rows.text(4);
                auto it = textCosts.find(text);
                if (it == textCosts.end())
                    it = textCosts
                             .emplace(std::string(text),
                                 storedUnits(QVariant(QString::fromUtf8(text.data(), qsizetype(text.size()))), locale))
                             .first;
                cost = it->second;
            }
            }
            // Each cost as the reports show it, to the cent, so that every total is the sum of
            // the amounts a person reads, and agrees with the reports' totals.
            if (cost)
                one.cost = Money::fromUnits(*cost).rounded(2).units();
            else
                one.unreadable = 1;
            part->months[size_t(month)].add(one);
            at(part->contacts, rows.text(1)).add(one);
            at(part->types, rows.text(2)).add(one);
            part->total.add(one);
        }
        if (rows.failed())
            part->error = rows.engineMessage();
    }

} // namespace

void Figures::add(const Figures& o)
{
    calls += o.calls;
    minutes += o.minutes;
    cost += o.cost;
    unreadable += o.unreadable;
    if (o.bytes >= 0)
        bytes = std::max<qint64>(bytes, 0) + o.bytes;
}

MonthRange MonthRange::lastTwelveMonths(QDate today)
{
    const QDate month(today.year(), today.month(), 1);
    return { month.addMonths(-11), month };
}

int MonthRange::months() const
{
    return (last.year() - first.year()) * 12 + last.month() - first.month() + 1;
}

bool readCallFigures(const QString& path, const MonthRange& range, CallFigures* out, QString* error)
{
    *out = CallFigures();
    if (!range.first.isValid() || !range.last.isValid() || range.months() < 1) {
        *error = QStringLiteral("The first month of the statistics comes after the last.");
        return false;
    }
    if (range.months() > kMaxMonths) {
        *error = QStringLiteral("The statistics cover at most %1 months at a time.").arg(kMaxMonths);
        return false;
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (!QFileInfo(path).isFile()) {
        *error = QStringLiteral("The call database \"%1\" was not found.").arg(shown);
        return false;
    }

    // The first day of every month and the day after the last, as stored date-times.
    std::vector<double> bounds;
    for (QDate m = range.firstDay(); m <= range.dayAfter(); m = m.addMonths(1)) {
        bounds.push_back(toDateDouble(m, QTime(0, 0)));
        out->months.append({ m, Figures() });
    }
    out->months.removeLast();

    // A range of months is read in parts side by side, each part a run of whole months over a
    // connection of its own; the parts' sums add up to the whole.
    const int months = int(out->months.size());
    const int parts = std::clamp(int(std::thread::hardware_concurrency()) / 2, 1, std::min(kMaxParts, months));
    std::vector<Part> results(static_cast<size_t>(parts));
    std::vector<std::thread> workers;
    for (int i = 0; i < parts; ++i) {
        const int first = months * i / parts;
        const int last = months * (i + 1) / parts;
        Part& part = results[size_t(i)];
        part.first = first;
        part.months.resize(size_t(last - first));
        const auto job = [&path, &bounds, &part, first, last] { readPart(path, bounds, first, last, &part); };
        if (i + 1 < parts)
            workers.emplace_back(job);
        else
            job();
    }
    for (std::thread& t : workers)
        t.join();

    ByName contacts;
    ByName types;
    for (const Part& part : results) {
        if (!part.error.isEmpty()) {
            *error = QStringLiteral("The call database \"%1\" could not be read for the statistics: %2.")
                         .arg(shown, part.error);
            *out = CallFigures();
            return false;
        }
        for (size_t m = 0; m < part.months.size(); ++m)
            out->months[part.first + qsizetype(m)].figures.add(part.months[m]);
        for (const auto& [name, f] : part.contacts)
            at(contacts, name).add(f);
        for (const auto& [name, f] : part.types)
            at(types, name).add(f);
        out->total.add(part.total);
    }

    // What the calls moved on network lines, by month; a file without the table has no figures.
    {
        const QString connection = QStringLiteral("tallicor-traffic-") + QUuid::createUuid().toString(QUuid::Id128);
        QString trafficError;
        bool read = true;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
            db.setDatabaseName(path);
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=%1").arg(Database::kBusyTimeoutMs));
            QList<tariffs::MonthTraffic> traffic;
            if (db.open() && !db.tables().contains(schema::table::CallTraffic, Qt::CaseInsensitive)) {
                // an older file: no figures
            } else if (!db.isOpen() || !tariffs::trafficByMonth(db, range.firstDay(), range.last, &traffic, &trafficError)) {
                read = false;
                if (trafficError.isEmpty())
                    trafficError = db.lastError().text();
            } else {
                out->total.bytes = 0;
                for (qsizetype i = 0; i < traffic.size() && i < out->months.size(); ++i) {
                    out->months[i].figures.bytes = traffic.at(i).sent + traffic.at(i).received;
                    out->total.bytes += out->months[i].figures.bytes;
                }
            }
            db.close();
        }
        QSqlDatabase::removeDatabase(connection);
        if (!read) {
            *error = QStringLiteral("The call database \"%1\" could not be read for the statistics: %2.")
                         .arg(shown, trafficError);
            *out = CallFigures();
            return false;
        }
    }

    out->types = ranked(types);
    QList<NamedFigures> all = ranked(contacts);
    if (all.size() > kTopContacts) {
        NamedFigures others { kOthers, Figures() };
        for (qsizetype i = kTopContacts; i < all.size(); ++i)
            others.figures.add(all.at(i).figures);
        all.resize(kTopContacts);
        all.append(others);
    }
    out->contacts = all;
    return true;
}

} // namespace tallicor::stats
