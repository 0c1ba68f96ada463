#pragma once

#include "db/DataSource.h"
#include "db/Schema.h"
#include "monitor/Clock.h"
#include "monitor/LineProbe.h"

#include <QDateTime>
#include <QList>

// Stand-ins for the time and the line, so that the monitor's tests neither wait nor need a
// modem.
namespace tallicor::test {

class FakeClock : public Clock
{
public:
    explicit FakeClock(const QDateTime& start = QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0)))
        : m_now(start)
    {
    }
    QDateTime now() const override { return m_now; }
    void set(const QDateTime& t) { m_now = t; }
    void advance(int seconds) { m_now = m_now.addSecs(seconds); }

private:
    QDateTime m_now;
};

// Answers what it is told to, and keeps the ports it was asked about.
class FakeProbe : public LineProbe
{
public:
    qint16 answer = 0;
    QList<qint16> ports;
    qint16 modem(qint16 port) override
    {
        ports.append(port);
        return answer;
    }
};

// Opens the main window's two sources that WriteCall uses, over the current folder's database.
inline bool openWriterSources(DataSource& callMaster, DataSource& calldata)
{
    callMaster.setDatabaseName(schema::kDatabaseFile);
    callMaster.setRecordSource(QStringLiteral("OutBound"));
    calldata.setDatabaseName(schema::kDatabaseFile);
    calldata.setRecordSource(QStringLiteral("OutBoundData"));
    return callMaster.open() && calldata.open();
}

} // namespace tallicor::test
