// The Tariffs window on a real call database: a tariff typed in and stored, refused with the
// reason and nothing lost, prices a minute converted, the week grid's colours, holidays,
// contacts given a tariff, and a tariff exported and imported through a file.

#include "db/Database.h"
#include "db/TariffStore.h"
#include "gui/tariffs/TariffGrid.h"
#include "gui/tariffs/Tariffs.h"
#include "support/TestDatabase.h"
#include "support/TestMain.h"
#include "gui/common/MessageBox.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

using namespace tallicor;

namespace {

Money money(const char* text)
{
    return *Money::parse(QLatin1String(text), QLocale::c());
}

// The tariff tables are in the fixture's file, as in every new or upgraded database.
bool addTariffTables(const TestDatabase& db)
{
    // An invalid connection skips createTables, and the error text is logged here, so a caller's
    // failed QVERIFY has its reason beside it in the output.
    QString error;
    QSqlDatabase c = Database::acquire(db.path(), &error);
    const bool ok = c.isValid() && tariffs::createTables(c, &error);
    if (!ok)
        qWarning() << error;
    // The handle is dropped before the release. Copies of a QSqlDatabase share one connection, and
    // one still held here would keep it in use while it is being given back.
    c = QSqlDatabase();
    Database::release(db.path());
    return ok;
}

// Replaces the window's rates with the given rows, going through the "AddRate" button and the
// cells as a user would, so the window's own reactions to a changed cell run too. Cells are
// written left to right: days, from, to, seconds in a unit, price of a unit. A row shorter than
// the table leaves the remaining columns to the window.
void setRates(Tariffs& w, const QList<QStringList>& rows)
{
    QTableWidget* t = w.rates();
    t->setRowCount(0);
    for (const QStringList& cells : rows) {
        w.findChild<QPushButton*>(QStringLiteral("AddRate"))->click();
        // The row just added is taken to be the last one.
        const int row = t->rowCount() - 1;
        for (int c = 0; c < cells.size(); ++c)
            t->item(row, c)->setText(cells.at(c));
    }
}

// A full week in three rows, with no minute left without a rate. "00:00" to "00:00" is the whole
// day. "18:00" to "08:00" wraps round midnight within the days it names: nothing else here covers
// Monday before 08:00, and the tariff is still accepted.
const QList<QStringList> kPeak = {{"Mon-Fri", "08:00", "18:00", "60", "0.10"},
                                  {"Mon-Fri", "18:00", "08:00", "60", "0.04"},
                                  {"Sat-Sun", "00:00", "00:00", "60", "0.04"}};

} // namespace

// Each test makes its own database and then its own window. The window is given no path, so the
// database has to exist, with its tables and contacts in place, before the window is built.
// Declared in that order, the window is also destroyed before the database.
class TestTariffsWindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { MessageBox::setRecording(true); }
    // Taking the recorded messages also empties the record. A test that expects a message must
    // take it itself; one left over fails the test here.
    void cleanup() { QCOMPARE(MessageBox::takeRecorded(), QStringList()); }

    // A file of an older version: the window says how to add the tables and offers nothing it
    // cannot do.
    void withoutTariffTables()
    {
        TestDatabase db;
        QVERIFY(db.isValid());
        // The fixture's file has the tariff tables, so they are dropped to get a file without
        // them, and this is done before the window is built and looks for them.
        for (const char* table : {"Tariff", "Tariff Rate", "Holiday", "Contact Tariff", "Call Traffic"})
            QVERIFY(db.exec(QStringLiteral("DROP TABLE \"%1\"").arg(QLatin1String(table))));
        Tariffs w;
        QVERIFY2(w.problem()->text().startsWith(QStringLiteral("This call database keeps no tariffs yet.")),
                 qPrintable(w.problem()->text()));
        QCOMPARE(w.problem()->text(), QStringLiteral("This call database keeps no tariffs yet. To keep tariffs, upgrade "
                                                     "it: tallicor-mkdb --upgrade \"%1\"")
                                          .arg(QDir::toNativeSeparators(db.path())));
        QVERIFY(!w.findChild<QPushButton*>(QStringLiteral("StoreTariff"))->isEnabled());
        QVERIFY(!w.findChild<QPushButton*>(QStringLiteral("ImportTariff"))->isEnabled());
    }

    void typedInAndStored()
    {
        TestDatabase db;
        QVERIFY(db.isValid() && addTariffTables(db));
        Tariffs w;
        QCOMPARE(w.problem()->text(), QString());
        w.nameBox()->setText(QStringLiteral("Peak"));
        // The fee is typed with a currency sign, stored as the plain number 0.05 and shown again
        // further down as "0.05" without the sign.
        w.feeBox()->setText(QStringLiteral("£0.05"));
        w.firstUnitBox()->setValue(30);
        setRates(w, kPeak);
        QVERIFY(w.storeCurrent());
        QCOMPARE(w.tariffList()->count(), 1);
        QCOMPARE(w.tariffList()->currentItem()->text(), QStringLiteral("Peak"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT \"Connection Fee\" FROM \"Tariff\" WHERE \"Name\" = ?"), {"Peak"})
                     .toDouble(),
                 0.05);
        QCOMPARE(db.scalar(QStringLiteral("SELECT \"First Unit\" FROM \"Tariff\"")).toInt(), 30);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Tariff Rate\" WHERE \"Tariff\" = ?"), {"Peak"}).toInt(),
                 3);

        // The week grid: peak and off-peak differ at 18:00 on a Friday; the weekend and the
        // weekday nights cost the same a minute and share a colour; the cheapest is green, the
        // dearest red.
        TariffGrid* g = w.grid();
        QCOMPARE(g->rows(), 7);
        // Rows count from Monday as 0, so 4 is Friday, and the time is in minutes after midnight.
        // 17:59 is minute 1079, the last at the peak price, and 18:00 is minute 1080, the first at
        // the other.
        const QColor peak = g->colourAt(4, 17 * 60 + 59);
        const QColor offPeak = g->colourAt(4, 18 * 60);
        QVERIFY(peak.isValid() && offPeak.isValid());
        QVERIFY(peak != offPeak);
        // Noon on Saturday comes from the third rate and Friday evening from the second. Both cost
        // 0.04 for 60 seconds, so the colour must follow the price and not the row it came from.
        QCOMPARE(g->colourAt(5, 12 * 60), offPeak);
        // On Qt's hue circle 0 is red and 120 is green.
        QCOMPARE(peak.hue(), 0);
        QCOMPARE(offPeak.hue(), 120);
        QCOMPARE(g->priceText(0), QStringLiteral("0.10 / 60 s (0.10 a minute)"));
        QVERIFY(!g->grab().isNull());

        // Shown again as stored when picked from the list.
        w.newTariff();
        // The boxes are emptied first, so what they show after the selection can only have come
        // from the stored tariff.
        QCOMPARE(w.nameBox()->text(), QString());
        // The name is given in small letters and still finds "Peak".
        QVERIFY(w.select(QStringLiteral("peak")));
        QCOMPARE(w.nameBox()->text(), QStringLiteral("Peak"));
        QCOMPARE(w.feeBox()->text(), QStringLiteral("0.05"));
        QCOMPARE(w.rates()->rowCount(), 3);
        // Row 1 is the second rate of kPeak, so the rates come back in the order they were typed.
        QCOMPARE(w.rates()->item(1, Tariffs::To)->text(), QStringLiteral("08:00"));
    }

    // A tariff with a gap is refused with the day and the time, before and at Store; nothing
    // is stored and what was typed stays.
    void refusedWithTheReason()
    {
        TestDatabase db;
        QVERIFY(db.isValid() && addTariffTables(db));
        Tariffs w;
        w.nameBox()->setText(QStringLiteral("Weekdays"));
        setRates(w, {{"Mon-Fri", "00:00", "00:00", "60", "0.10"}});
        const QString refusal = QStringLiteral("The tariff \"Weekdays\" cannot be used: no rate covers Saturday from "
                                               "00:00 to midnight; every minute of every day must have one.");
        // The refusal is there as soon as the rates are typed, before any attempt to store. Monday
        // to Friday are covered all day, so Saturday at 00:00 is the first gap, and with it the
        // grid has no plan to draw.
        QCOMPARE(w.problem()->text(), refusal);
        QVERIFY(!w.grid()->plan());
        QVERIFY(!w.storeCurrent());
        QCOMPARE(MessageBox::takeRecorded(),
                 QStringList(QStringLiteral("Tariffs: The tariff was not stored.\n\n") + refusal
                             + QStringLiteral("\n\nWhat you typed is still in the window.")));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Tariff\"")).toInt(), 0);
        QCOMPARE(w.nameBox()->text(), QStringLiteral("Weekdays"));
        QCOMPARE(w.rates()->rowCount(), 1);

        w.feeBox()->setText(QStringLiteral("lots"));
        // The rates now cover the whole week, which leaves the fee as the one thing wrong and
        // makes its message the one that is told.
        setRates(w, {{"All", "00:00", "00:00", "60", "0.10"}});
        QVERIFY(!w.storeCurrent());
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.at(0).startsWith(QStringLiteral("Tariffs: Connection fee: \"lots\" is not an amount of money")),
                 qPrintable(told.at(0)));
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Tariff\"")).toInt(), 0);
    }

    // A price a minute typed in is the price of a unit of the row's length, and back.
    void pricePerMinute()
    {
        TestDatabase db;
        QVERIFY(db.isValid() && addTariffTables(db));
        Tariffs w;
        setRates(w, {{"All", "00:00", "00:00", "30", "0.00"}});
        // 1.00 a minute for a unit of 30 seconds is 1.00 x 30 / 60 = 0.50 a unit.
        w.rates()->item(0, Tariffs::PerMinute)->setText(QStringLiteral("1.00"));
        QCOMPARE(w.rates()->item(0, Tariffs::PerUnit)->text(), QStringLiteral("0.50"));
        // A new unit length keeps the price of the unit and works out the price a minute again:
        // 0.50 x 60 / 6 = 5.00.
        w.rates()->item(0, Tariffs::UnitSeconds)->setText(QStringLiteral("6"));
        QCOMPARE(w.rates()->item(0, Tariffs::PerMinute)->text(), QStringLiteral("5.00")); // 0.50 per 6 s
        // With units of 6 seconds the same 1.00 a minute is now 1.00 x 6 / 60 = 0.10 a unit.
        w.rates()->item(0, Tariffs::PerMinute)->setText(QStringLiteral("1.00"));
        QCOMPARE(w.rates()->item(0, Tariffs::PerUnit)->text(), QStringLiteral("0.10"));
    }

    void holidaysAndTheHolidayRow()
    {
        TestDatabase db;
        QVERIFY(db.isValid() && addTariffTables(db));
        Tariffs w;
        // The later date is added first, so the order checked below shows that the table sorts by
        // date and not by entry.
        QVERIFY(w.addHoliday(QDate(2026, 12, 25), QStringLiteral("Christmas Day")));
        QVERIFY(w.addHoliday(QDate(2026, 1, 1), QStringLiteral("New Year's Day")));
        QCOMPARE(w.holidays()->rowCount(), 2);
        QCOMPARE(w.holidays()->item(0, 0)->text(), QStringLiteral("2026-01-01"));
        QCOMPARE(w.holidays()->item(1, 1)->text(), QStringLiteral("Christmas Day"));
        QVERIFY(w.removeHoliday(QDate(2026, 1, 1)));
        // The query names no date: with the other holiday removed, a single row is left to read.
        QCOMPARE(db.scalar(QStringLiteral("SELECT \"Name\" FROM \"Holiday\"")).toString(), QStringLiteral("Christmas Day"));

        w.nameBox()->setText(QStringLiteral("With holidays"));
        setRates(w, {{"All", "00:00", "00:00", "60", "0.10"}, {"Holidays", "00:00", "00:00", "60", "0.01"}});
        // A rate for holidays adds an eighth row below the seven days. It is found at
        // kHolidayKind, and at 0.01 against Monday's 0.10 its colour must differ.
        QCOMPARE(w.grid()->rows(), 8);
        QVERIFY(w.grid()->colourAt(kHolidayKind, 0) != w.grid()->colourAt(0, 0));
    }

    void contactsUsingATariff()
    {
        TestDatabase db;
        QVERIFY(db.isValid() && addTariffTables(db));
        QVERIFY(db.addContact(QStringLiteral("Ann"), QStringLiteral("0.10"), -1));
        QVERIFY(db.addContact(QStringLiteral("Bob"), QStringLiteral("0.10"), -1));
        Tariffs w;
        QCOMPARE(w.contact()->count(), 2);
        w.nameBox()->setText(QStringLiteral("Peak"));
        setRates(w, kPeak);
        // The tariff is stored before it is given to anyone, and it is then the current one, which
        // is what the chosen contact gets.
        QVERIFY(w.storeCurrent());
        w.contact()->setCurrentText(QStringLiteral("Bob"));
        QVERIFY(w.giveChosenContact());
        QCOMPARE(w.users()->count(), 1);
        QCOMPARE(w.users()->item(0)->text(), QStringLiteral("Bob"));
        QCOMPARE(db.scalar(QStringLiteral("SELECT \"Tariff\" FROM \"Contact Tariff\" WHERE \"Name\" = ?"), {"Bob"})
                     .toString(),
                 QStringLiteral("Peak"));
        // Taking the tariff away deletes the contact's row from the table, and does not just blank
        // the tariff in it.
        QVERIFY(w.takeFromChosenContact());
        QCOMPARE(w.users()->count(), 0);
        QCOMPARE(db.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Contact Tariff\"")).toInt(), 0);
    }

    // Exported from one database and imported into another, the same tariff and holidays; a
    // file that is no tariff changes nothing.
    void exportAndImport()
    {
        QTemporaryDir files;
        QVERIFY(files.isValid());
        const QString path = files.filePath(QStringLiteral("Peak.tariff"));
        // Kept outside the block, because the first window and its database are gone by the time
        // the imported tariff is compared with it.
        Tariff stored;
        {
            TestDatabase db;
            QVERIFY(db.isValid() && addTariffTables(db));
            Tariffs w;
            QVERIFY(w.addHoliday(QDate(2026, 12, 25), QStringLiteral("Christmas Day")));
            w.nameBox()->setText(QStringLiteral("Peak"));
            w.perMBBox()->setText(QStringLiteral("0.02"));
            QList<QStringList> rates = kPeak;
            rates.append({"Holidays", "00:00", "00:00", "60", "0.01"});
            setRates(w, rates);
            QVERIFY(w.storeCurrent());
            QVERIFY(w.exportTo(path));
            QString error;
            stored = *w.edited(&error);
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        // The file must hold exactly what tariffToText makes of the tariff and the database's
        // holidays, so the holidays travel with the tariff.
        QCOMPARE(text, tariffToText(stored, {{QDate(2026, 12, 25), QStringLiteral("Christmas Day")}}));

        TestDatabase other;
        QVERIFY(other.isValid() && addTariffTables(other));
        Tariffs w;
        const QString broken = files.filePath(QStringLiteral("broken.tariff"));
        QFile out(broken);
        // The file is well formed but has a rate for Monday alone, so the first gap is Tuesday at
        // 00:00.
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write("Tallicor tariff\nName: x\nRate: Mon 00:00 00:00 60 1\n") > 0);
        // Closing flushes the buffered text to the disk, where the import reads it.
        out.close();
        QVERIFY(!w.importFrom(broken));
        const QStringList told = MessageBox::takeRecorded();
        QCOMPARE(told.size(), 1);
        QVERIFY2(told.at(0).contains(QStringLiteral("no rate covers Tuesday from 00:00 to midnight")),
                 qPrintable(told.at(0)));
        QCOMPARE(other.scalar(QStringLiteral("SELECT COUNT(*) FROM \"Tariff\"")).toInt(), 0);

        QVERIFY(w.importFrom(path));
        QCOMPARE(w.tariffList()->count(), 1);
        QString error;
        // After the import the window itself holds the tariff, equal in every compared part to the
        // one exported.
        QCOMPARE(*w.edited(&error), stored);
        QCOMPARE(w.holidays()->rowCount(), 1);
        QCOMPARE(other.scalar(QStringLiteral("SELECT \"Date\" FROM \"Holiday\"")).toString(), QStringLiteral("2026-12-25"));
    }
};

TALLICOR_TEST_MAIN(TestTariffsWindow)
#include "test_tariffs_window.moc"
