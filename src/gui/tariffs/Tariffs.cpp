/*
 * Lets the user edit tariffs, see a tariff's week, give tariffs to contacts and keep the list of
 * holidays, all stored in the call database. The fields and the rate table hold a draft: edited()
 * reads it into a Tariff, refreshGrid() shows it after each change, and only storeCurrent() writes
 * it. m_shown is the name of the stored tariff on show, empty for a new one, and removing,
 * exporting and giving work on that name and not on the draft. m_filling is raised while the code
 * fills widgets, so that their signals are not taken for the user's edits. After a change to the
 * database the lists concerned are read again from it.
 */
#include "gui/tariffs/Tariffs.h"

#include "db/Database.h"
#include "db/Schema.h"
#include "db/TariffStore.h"
#include "gui/tariffs/TariffGrid.h"
#include "gui/common/Icons.h"
#include "gui/common/MessageBox.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSaveFile>
#include <QSpinBox>
#include <QSqlQuery>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tallicor {

namespace {

const QString kTitle = QStringLiteral("Tariffs");

QPushButton* button(QWidget* parent, const QString& caption, const QString& name)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QLineEdit* amountBox(QWidget* parent, const QString& name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// A cell that never had an item gives null, which is read here as empty text, the same as a cell
// left blank.
QString cellText(const QTableWidget* table, int row, int column)
{
    const QTableWidgetItem* item = table->item(row, column);
    return item ? item->text().trimmed() : QString();
}

} // namespace

// Builds all widgets and connections first and opens the database last, because openDatabase() and
// reload() write to the problem label, the buttons and the lists.
Tariffs::Tariffs(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("Tariffs"));
    setWindowTitle(kTitle);
    setWindowIcon(icons::wristWatch());
    setAttribute(Qt::WA_DeleteOnClose);

    auto* top = new QHBoxLayout(this);

    // The tariffs, and what can be done with one as a whole.
    auto* left = new QVBoxLayout;
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("TariffList"));
    left->addWidget(new QLabel(QStringLiteral("Tariffs:"), this));
    left->addWidget(m_list, 1);
    auto* newButton = button(this, QStringLiteral("&New"), QStringLiteral("NewTariff"));
    auto* deleteButton = button(this, QStringLiteral("&Delete"), QStringLiteral("DeleteTariff"));
    auto* importButton = button(this, QStringLiteral("&Import..."), QStringLiteral("ImportTariff"));
    auto* exportButton = button(this, QStringLiteral("&Export..."), QStringLiteral("ExportTariff"));
    for (QPushButton* b : {newButton, deleteButton, importButton, exportButton})
        left->addWidget(b);
    top->addLayout(left);

    auto* right = new QVBoxLayout;
    auto* fields = new QFormLayout;
    m_name = amountBox(this, QStringLiteral("TariffName"));
    m_fee = amountBox(this, QStringLiteral("ConnectionFee"));
    m_firstUnit = new QSpinBox(this);
    m_firstUnit->setObjectName(QStringLiteral("FirstUnit"));
    m_firstUnit->setRange(0, 24 * 3600);
    m_firstUnit->setSuffix(QStringLiteral(" s"));
    // A spin box shows this text at its minimum, so a first unit of 0 reads as "none".
    m_firstUnit->setSpecialValueText(QStringLiteral("none"));
    m_minimum = amountBox(this, QStringLiteral("MinimumCharge"));
    m_perMB = amountBox(this, QStringLiteral("PerMB"));
    fields->addRow(QStringLiteral("Name:"), m_name);
    fields->addRow(QStringLiteral("Connection fee:"), m_fee);
    fields->addRow(QStringLiteral("First unit:"), m_firstUnit);
    fields->addRow(QStringLiteral("Minimum charge:"), m_minimum);
    fields->addRow(QStringLiteral("Per MB:"), m_perMB);
    right->addLayout(fields);

    m_rates = new QTableWidget(0, RateColumns, this);
    m_rates->setObjectName(QStringLiteral("Rates"));
    m_rates->setHorizontalHeaderLabels({QStringLiteral("Days"), QStringLiteral("From"), QStringLiteral("To"),
                                        QStringLiteral("Unit (s)"), QStringLiteral("Per unit"),
                                        QStringLiteral("Per minute")});
    m_rates->horizontalHeader()->setStretchLastSection(true);
    m_rates->verticalHeader()->hide();
    right->addWidget(m_rates, 1);
    auto* rateButtons = new QHBoxLayout;
    auto* addRate = button(this, QStringLiteral("&Add Rate"), QStringLiteral("AddRate"));
    auto* removeRate = button(this, QStringLiteral("&Remove Rate"), QStringLiteral("RemoveRate"));
    auto* store = button(this, QStringLiteral("&Store Tariff"), QStringLiteral("StoreTariff"));
    rateButtons->addWidget(addRate);
    rateButtons->addWidget(removeRate);
    rateButtons->addStretch();
    rateButtons->addWidget(store);
    right->addLayout(rateButtons);

    m_grid = new TariffGrid(this);
    right->addWidget(m_grid);
    m_problem = new QLabel(this);
    m_problem->setObjectName(QStringLiteral("Problem"));
    m_problem->setWordWrap(true);
    right->addWidget(m_problem);

    // The contacts that use the tariff shown, and giving one to a contact.
    auto* usersBox = new QGroupBox(QStringLiteral("Contacts using this tariff"), this);
    auto* usersLayout = new QHBoxLayout(usersBox);
    m_users = new QListWidget(usersBox);
    m_users->setObjectName(QStringLiteral("Users"));
    m_users->setMaximumHeight(90);
    usersLayout->addWidget(m_users, 1);
    auto* contactColumn = new QVBoxLayout;
    m_contact = new QComboBox(usersBox);
    m_contact->setObjectName(QStringLiteral("Contact"));
    auto* give = button(usersBox, QStringLiteral("&Use This Tariff"), QStringLiteral("GiveTariff"));
    auto* take = button(usersBox, QStringLiteral("No &Tariff"), QStringLiteral("TakeTariff"));
    contactColumn->addWidget(m_contact);
    contactColumn->addWidget(give);
    contactColumn->addWidget(take);
    usersLayout->addLayout(contactColumn);
    right->addWidget(usersBox);
    top->addLayout(right, 3);

    // The holidays every tariff with holiday rates is used with.
    auto* holidaysBox = new QGroupBox(QStringLiteral("Holidays"), this);
    auto* holidaysLayout = new QVBoxLayout(holidaysBox);
    m_holidays = new QTableWidget(0, 2, holidaysBox);
    m_holidays->setObjectName(QStringLiteral("Holidays"));
    m_holidays->setHorizontalHeaderLabels({QStringLiteral("Date"), QStringLiteral("Name")});
    m_holidays->horizontalHeader()->setStretchLastSection(true);
    m_holidays->verticalHeader()->hide();
    m_holidays->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_holidays->setSelectionBehavior(QAbstractItemView::SelectRows);
    holidaysLayout->addWidget(m_holidays, 1);
    m_holidayDate = new QDateEdit(QDate::currentDate(), holidaysBox);
    m_holidayDate->setObjectName(QStringLiteral("HolidayDate"));
    m_holidayDate->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    m_holidayDate->setCalendarPopup(true);
    m_holidayName = new QLineEdit(holidaysBox);
    m_holidayName->setObjectName(QStringLiteral("HolidayName"));
    m_holidayName->setPlaceholderText(QStringLiteral("Name"));
    auto* addHolidayButton = button(holidaysBox, QStringLiteral("Add &Holiday"), QStringLiteral("AddHoliday"));
    auto* removeHolidayButton = button(holidaysBox, QStringLiteral("Remove Ho&liday"), QStringLiteral("RemoveHoliday"));
    holidaysLayout->addWidget(m_holidayDate);
    holidaysLayout->addWidget(m_holidayName);
    holidaysLayout->addWidget(addHolidayButton);
    holidaysLayout->addWidget(removeHolidayButton);
    top->addWidget(holidaysBox, 1);

    // The buttons that openDatabase() turns off when the tariffs cannot be used. A new button that
    // needs the database belongs in this list.
    m_editing = {newButton,  deleteButton, importButton,   exportButton,        addRate, removeRate,
                 store,      give,         take,           addHolidayButton,    removeHolidayButton};

    // Clearing or filling the list changes the current item too. The flag keeps that from loading
    // a tariff, and the empty name stands for no current item.
    connect(m_list, &QListWidget::currentTextChanged, this, [this](const QString& name) {
        if (!m_filling && !name.isEmpty())
            select(name);
    });
    connect(newButton, &QPushButton::clicked, this, &Tariffs::newTariff);
    connect(deleteButton, &QPushButton::clicked, this, &Tariffs::removeCurrent);
    connect(importButton, &QPushButton::clicked, this, &Tariffs::importChosen);
    connect(exportButton, &QPushButton::clicked, this, &Tariffs::exportChosen);
    connect(store, &QPushButton::clicked, this, &Tariffs::storeCurrent);
    connect(addRate, &QPushButton::clicked, this, [this] {
        // addRateRow() keeps the table's signal from having any effect, so the grid has to be
        // refreshed by hand afterwards.
        addRateRow(TariffRate{QStringLiteral("All"), QStringLiteral("00:00"), QStringLiteral("00:00"), 60, Money()});
        refreshGrid();
    });
    connect(removeRate, &QPushButton::clicked, this, [this] {
        // The current row is -1 when none is chosen; then nothing is removed.
        if (m_rates->currentRow() >= 0)
            m_rates->removeRow(m_rates->currentRow());
        refreshGrid();
    });
    connect(m_rates, &QTableWidget::cellChanged, this, &Tariffs::rateEdited);
    // textEdited comes only from the user's typing, not from setText(), so showTariff() can fill
    // these boxes without setting it off.
    for (QLineEdit* e : {m_fee, m_minimum, m_perMB})
        connect(e, &QLineEdit::textEdited, this, &Tariffs::refreshGrid);
    // valueChanged also comes from setValue(); refreshGrid() returns early then, because
    // showTariff() has raised m_filling.
    connect(m_firstUnit, &QSpinBox::valueChanged, this, &Tariffs::refreshGrid);
    connect(addHolidayButton, &QPushButton::clicked, this,
            [this] { addHoliday(m_holidayDate->date(), m_holidayName->text().trimmed()); });
    connect(removeHolidayButton, &QPushButton::clicked, this, [this] {
        const int row = m_holidays->currentRow();
        // The date is read back from the cell's text. reloadHolidays() writes it in ISO form, so
        // both sides must keep to the same format.
        if (row >= 0)
            removeHoliday(QDate::fromString(cellText(m_holidays, row, 0), Qt::ISODate));
    });
    connect(give, &QPushButton::clicked, this, &Tariffs::giveChosenContact);
    connect(take, &QPushButton::clicked, this, &Tariffs::takeFromChosenContact);

    resize(1100, 600);
    // An empty name lets reload() choose the first tariff. If the database cannot be used, nothing
    // is loaded and the label says why.
    if (openDatabase())
        reload(QString());
}

// Gives the connection back only if acquire() returned a valid one. The window's own handle is
// dropped first, as Qt expects no QSqlDatabase object to hold a connection when it is removed.
Tariffs::~Tariffs()
{
    if (m_db.isValid()) {
        m_db = QSqlDatabase();
        Database::release(m_path);
    }
}

// Tells two cases apart: the database does not open, or it opens but lacks the tariff tables. In
// either case the reason goes to the label and the editing buttons are turned off. In the second
// case m_db stays valid, so the destructor still releases it.
bool Tariffs::openDatabase()
{
    m_path = QDir::current().absoluteFilePath(schema::kDatabaseFile);
    QString error;
    m_db = Database::acquire(m_path, &error);
    QString why;
    if (!m_db.isValid())
        why = QStringLiteral("Tallicor cannot open the call database, so this window can neither show nor store "
                             "tariffs.\n\nDetails: %1")
                  .arg(error);
    else if (!tariffs::missingTables(m_db).isEmpty())
        why = QStringLiteral("This call database keeps no tariffs yet. To keep tariffs, upgrade it: tallicor-mkdb "
                             "--upgrade \"%1\"")
                  .arg(QDir::toNativeSeparators(m_path));
    if (why.isEmpty())
        return true;
    m_problem->setText(why);
    for (QPushButton* b : m_editing)
        b->setEnabled(false);
    return false;
}

// Returns false whatever happens, so that a failing method can show its reason and leave in one
// statement: return tell(...).
bool Tariffs::tell(const QString& text)
{
    MessageBox::show(this, kTitle, text);
    return false;
}

// Fills the tariff and contact lists again and then shows the tariff named by keep; an empty name
// means the first one. The tariffs are read before any widget is touched, so a failed read leaves
// the window as it was.
void Tariffs::reload(const QString& keep)
{
    QList<Tariff> all;
    QString error;
    if (!tariffs::loadTariffs(m_db, &all, &error)) {
        tell(QStringLiteral("The tariffs could not be read from the call database.\n\nDetails: %1").arg(error));
        return;
    }
    // Covers the clearing as well as the filling, since both can change the list's current item
    // and would call select() on a half-filled list.
    m_filling = true;
    m_list->clear();
    for (const Tariff& t : all)
        m_list->addItem(t.name);
    QStringList contacts;
    QSqlQuery q(m_db);
    // Contacts without a name are left out, as a contact is given a tariff by its name. If the
    // query fails, the box is left empty and the tariffs can still be edited.
    if (q.exec(QStringLiteral("SELECT \"Name\" FROM \"OutBound\" WHERE \"Name\" IS NOT NULL AND \"Name\" <> '' "
                              "ORDER BY \"Name\" COLLATE NOCASE"))) {
        while (q.next())
            contacts << q.value(0).toString();
    }
    // Remembered before the box is cleared, so that storing a tariff does not lose the contact the
    // user had picked.
    const QString chosen = m_contact->currentText();
    m_contact->clear();
    m_contact->addItems(contacts);
    // indexOf() gives -1 for a contact that is gone, and max() turns that into the first entry.
    m_contact->setCurrentIndex(std::max(0, int(contacts.indexOf(chosen))));
    m_filling = false;
    reloadHolidays();
    // With tariffs "A" and "B", an empty keep gives "A" and keep "B" gives "B". With no tariffs at
    // all an empty keep stays empty, and the window starts a new tariff.
    const QString wanted = keep.isEmpty() && !all.isEmpty() ? all.first().name : keep;
    if (wanted.isEmpty() || !select(wanted))
        newTariff();
}

void Tariffs::reloadHolidays()
{
    QList<Holiday> all;
    QString error;
    if (!tariffs::loadHolidays(m_db, &all, &error)) {
        tell(QStringLiteral("The holidays could not be read from the call database.\n\nDetails: %1").arg(error));
        return;
    }
    // Removes the old rows with their items. This comes after the read, so a failed read leaves
    // the former list on show.
    m_holidays->setRowCount(0);
    for (const Holiday& h : all) {
        const int row = m_holidays->rowCount();
        m_holidays->insertRow(row);
        m_holidays->setItem(row, 0, new QTableWidgetItem(h.date.toString(Qt::ISODate)));
        m_holidays->setItem(row, 1, new QTableWidgetItem(h.name));
    }
}

void Tariffs::reloadUsers()
{
    // Cleared before the test, so that a new tariff, which has no stored name, shows no contacts
    // left from the one before.
    m_users->clear();
    if (m_shown.isEmpty())
        return;
    QStringList names;
    QString error;
    if (tariffs::contactsUsing(m_db, m_shown, &names, &error))
        m_users->addItems(names);
}

// Loads a stored tariff and makes it the one shown. False has two causes: a failed read, which has
// been reported, and a name that is not stored, which is not. In both cases m_shown and the fields
// are unchanged, and reload() answers with an empty tariff.
bool Tariffs::select(const QString& name)
{
    Tariff t;
    bool found = false;
    QString error;
    if (!tariffs::loadTariff(m_db, name, &t, &found, &error))
        return tell(QStringLiteral("The tariff \"%1\" could not be read from the call database.\n\nDetails: %2")
                        .arg(name, error));
    if (!found)
        return false;
    // Takes the name from the loaded tariff, not from the argument. It must be set before
    // reloadUsers() below, which looks up the contacts by it.
    m_shown = t.name;
    showTariff(t);
    m_filling = true;
    // MatchFixedString compares whole names without regard to case, so the entry is found even if
    // its case differs.
    const QList<QListWidgetItem*> items = m_list->findItems(t.name, Qt::MatchFixedString);
    if (!items.isEmpty())
        m_list->setCurrentItem(items.first());
    m_filling = false;
    reloadUsers();
    return true;
}

// Starts a draft with one rate for all days, a unit of 60 seconds and a price of zero. Nothing is
// stored yet. With m_shown empty, removing does nothing, and exporting or giving the tariff asks
// for a stored one.
void Tariffs::newTariff()
{
    m_shown.clear();
    m_filling = true;
    m_list->setCurrentRow(-1);
    m_filling = false;
    showTariff(Tariff{QString(), {}, 0, {}, {},
                {TariffRate{QStringLiteral("All"), QStringLiteral("00:00"), QStringLiteral("00:00"), 60, Money()}}});
    reloadUsers();
    m_name->setFocus();
}

// Puts a tariff in the fields with m_filling raised and refreshes the grid once at the end,
// instead of once for each cell while the rows are incomplete. The flag ends lowered, so this must
// not be called from within another fill.
void Tariffs::showTariff(const Tariff& t)
{
    m_filling = true;
    m_name->setText(t.name);
    m_fee->setText(t.connectionFee.toPlainText());
    m_firstUnit->setValue(t.firstUnit);
    m_minimum->setText(t.minimumCharge.toPlainText());
    m_perMB->setText(t.perMB.toPlainText());
    // Drops the rates of the tariff shown before; addRateRow() only adds to the end.
    m_rates->setRowCount(0);
    for (const TariffRate& r : t.rates)
        addRateRow(r);
    m_filling = false;
    refreshGrid();
}

void Tariffs::addRateRow(const TariffRate& r)
{
    // The former value is put back at the end instead of false, because showTariff() calls this in
    // the middle of its own fill. Lowering the flag there would end that fill's guard after the
    // first rate.
    const bool filling = m_filling;
    m_filling = true;
    const int row = m_rates->rowCount();
    m_rates->insertRow(row);
    // Every column gets an item, which lets rateEdited() use item() on the price cells without
    // testing for null.
    m_rates->setItem(row, Days, new QTableWidgetItem(r.days));
    m_rates->setItem(row, From, new QTableWidgetItem(r.from));
    m_rates->setItem(row, To, new QTableWidgetItem(r.to));
    m_rates->setItem(row, UnitSeconds, new QTableWidgetItem(QString::number(r.unitSeconds)));
    m_rates->setItem(row, PerUnit, new QTableWidgetItem(r.perUnit.toPlainText()));
    // Worked out for display only; edited() does not read this column.
    m_rates->setItem(row, PerMinute,
                     new QTableWidgetItem(perMinuteFromPerUnit(r.perUnit, r.unitSeconds).toPlainText()));
    m_filling = filling;
}

// Keeps the two price columns in step after an edit. With a unit of 30 seconds, typing 0.10 a
// minute sets the price of a unit to 0.05. Changing the unit to 60 then keeps that 0.05 a unit and
// shows 0.05 a minute, so the unit price is the one that holds.
void Tariffs::rateEdited(int row, int column)
{
    if (m_filling)
        return;
    // A price a minute is taken as the price of a unit of the row's length; a changed unit or
    // price shows its price a minute.
    bool ok = false;
    const int unit = cellText(m_rates, row, UnitSeconds).toInt(&ok);
    // Writing the other price sends cellChanged again. Without the flag, each price would go on to
    // recompute the one just typed.
    m_filling = true;
    // A unit that is not a number or not above zero cannot be converted, so both prices stay as
    // they are. The grid is refreshed all the same.
    if (ok && unit > 0) {
        if (column == PerMinute) {
            // Text that is not an amount leaves the other price alone.
            if (const std::optional<Money> m = Money::parse(cellText(m_rates, row, PerMinute)))
                m_rates->item(row, PerUnit)->setText(perUnitFromPerMinute(*m, unit).toPlainText());
        } else if (column == PerUnit || column == UnitSeconds) {
            if (const std::optional<Money> m = Money::parse(cellText(m_rates, row, PerUnit)))
                m_rates->item(row, PerMinute)->setText(perMinuteFromPerUnit(*m, unit).toPlainText());
        }
    }
    m_filling = false;
    refreshGrid();
}

// Reads the draft without changing the window. On the first value that cannot be read it fills
// error and returns none. Only the amounts and the units are checked here; the days and times are
// passed on as typed, for TariffPlan::make() to judge when the grid is refreshed.
std::optional<Tariff> Tariffs::edited(QString* error) const
{
    Tariff t;
    t.name = m_name->text().trimmed();
    t.firstUnit = m_firstUnit->value();
    const auto amount = [&](const QString& typed, const QString& what, Money* into) {
        // A blank amount counts as zero, so a tariff without a fee or minimum charge needs nothing
        // typed there.
        if (typed.trimmed().isEmpty()) {
            *into = Money();
            return true;
        }
        const std::optional<Money> m = Money::parse(typed);
        if (!m) {
            *error = QStringLiteral("%1: %2").arg(what, notAnAmountMessage(typed));
            return false;
        }
        *into = *m;
        return true;
    };
    if (!amount(m_fee->text(), QStringLiteral("Connection fee"), &t.connectionFee)
        || !amount(m_minimum->text(), QStringLiteral("Minimum charge"), &t.minimumCharge)
        || !amount(m_perMB->text(), QStringLiteral("Per MB"), &t.perMB))
        return std::nullopt;
    for (int row = 0; row < m_rates->rowCount(); ++row) {
        TariffRate r;
        r.days = cellText(m_rates, row, Days);
        r.from = cellText(m_rates, row, From);
        r.to = cellText(m_rates, row, To);
        bool ok = false;
        r.unitSeconds = cellText(m_rates, row, UnitSeconds).toInt(&ok);
        // toInt() fails on blank text too, so unlike an amount the unit has to be filled in. Rows
        // are counted from 1 in the messages.
        if (!ok) {
            *error = QStringLiteral("In the rate %1 the unit \"%2\" is not a number of seconds.")
                         .arg(row + 1)
                         .arg(cellText(m_rates, row, UnitSeconds));
            return std::nullopt;
        }
        if (!amount(cellText(m_rates, row, PerUnit), QStringLiteral("The price of a unit in the rate %1").arg(row + 1),
                    &r.perUnit))
            return std::nullopt;
        t.rates.append(r);
    }
    return t;
}

// Turns the draft into a plan for the grid, or into a reason in the problem label. Half-typed
// values are common here, so they are shown quietly in the label and never in a message box.
void Tariffs::refreshGrid()
{
    if (m_filling)
        return;
    QString error;
    const std::optional<Tariff> t = edited(&error);
    std::optional<TariffPlan> plan;
    if (t) {
        Tariff named = *t;
        // Changed in a copy only; storeCurrent() reads the draft itself and passes the name as
        // typed, empty or not.
        if (named.name.isEmpty())
            named.name = QStringLiteral("new"); // the week is shown before a name is typed
        plan = TariffPlan::make(named, &error);
    }
    // A draft that gives no plan empties the grid, so that an earlier week is not taken for the
    // one typed.
    m_grid->setPlan(plan);
    // Without a database the label keeps the reason that openDatabase() put there.
    if (m_db.isValid())
        m_problem->setText(plan ? QString() : error);
}

// Stores the draft under the name in the box, which may differ from m_shown. Both failures return
// before reload(), and this is what keeps the typed values in the window, as their messages
// promise.
bool Tariffs::storeCurrent()
{
    QString error;
    const std::optional<Tariff> t = edited(&error);
    if (!t)
        return tell(error + QStringLiteral("\n\nNothing was stored; what you typed is still in the window."));
    if (!tariffs::storeTariff(m_db, *t, &error))
        return tell(QStringLiteral("The tariff was not stored.\n\n%1\n\nWhat you typed is still in the window.")
                        .arg(error));
    // Reads the tariff back and selects it, so m_shown and the fields now come from the database.
    reload(t->name);
    return true;
}

// Removes the tariff that was loaded, whatever the name box says by now. For a new tariff there is
// nothing to remove, and it returns false without a message.
bool Tariffs::removeCurrent()
{
    if (m_shown.isEmpty())
        return false;
    QString error;
    if (!tariffs::removeTariff(m_db, m_shown, &error))
        return tell(QStringLiteral("The tariff \"%1\" was not removed.\n\nDetails: %2").arg(m_shown, error));
    m_shown.clear();
    // With no name to keep, the first remaining tariff is shown, or a new one if none is left.
    reload(QString());
    return true;
}

bool Tariffs::addHoliday(QDate date, const QString& name)
{
    QString error;
    if (!tariffs::storeHoliday(m_db, Holiday{date, name}, &error))
        return tell(QStringLiteral("The holiday was not stored.\n\nDetails: %1").arg(error));
    // Only the holidays are read again, so a tariff being edited is not disturbed.
    reloadHolidays();
    return true;
}

bool Tariffs::removeHoliday(QDate date)
{
    QString error;
    // The namespace has to be written out: inside the class the plain name means this method.
    if (!tariffs::removeHoliday(m_db, date, &error))
        return tell(QStringLiteral("The holiday was not removed.\n\nDetails: %1").arg(error));
    reloadHolidays();
    return true;
}

bool Tariffs::giveChosenContact()
{
    const QString contact = m_contact->currentText().trimmed();
    // Giving goes by the stored name, so a new tariff has to be stored first, and changes not yet
    // stored are not part of what the contact gets.
    if (contact.isEmpty() || m_shown.isEmpty())
        return tell(QStringLiteral("Choose a stored tariff and a contact first."));
    QString error;
    if (!tariffs::setContactTariff(m_db, contact, m_shown, &error))
        return tell(QStringLiteral("\"%1\" was not given the tariff.\n\nDetails: %2").arg(contact, error));
    reloadUsers();
    return true;
}

// Works on the contact chosen, whichever tariff it has and whichever is on show; an empty tariff
// name stands for none. The list of users changes only if the contact used the tariff shown.
bool Tariffs::takeFromChosenContact()
{
    const QString contact = m_contact->currentText().trimmed();
    if (contact.isEmpty())
        return false;
    QString error;
    if (!tariffs::setContactTariff(m_db, contact, QString(), &error))
        return tell(QStringLiteral("\"%1\" still has its tariff.\n\nDetails: %2").arg(contact, error));
    reloadUsers();
    return true;
}

// Exports the tariff as it is stored, not the draft in the fields. The steps run from reading to
// checking to writing, so a tariff that cannot be used is refused before the file is touched.
bool Tariffs::exportTo(const QString& path)
{
    Tariff t;
    bool found = false;
    QString error;
    // The test stops at the first part that holds. With no stored name, or a name no longer found,
    // error is still empty and the advice to store is shown; a failed read has filled it.
    if (m_shown.isEmpty() || !tariffs::loadTariff(m_db, m_shown, &t, &found, &error) || !found)
        return tell(error.isEmpty() ? QStringLiteral("Store the tariff before exporting it.")
                                    : QStringLiteral("The tariff could not be read.\n\nDetails: %1").arg(error));
    // Made only to check the tariff and to learn whether it has holiday rates; the text is written
    // from the tariff itself.
    const std::optional<TariffPlan> plan = TariffPlan::make(t, &error);
    if (!plan)
        return tell(QStringLiteral("The stored tariff cannot be exported as it is.\n\n%1").arg(error));
    QList<Holiday> holidays;
    // The holidays go into the file only when a rate depends on them; otherwise the list stays
    // empty.
    if (plan->hasHolidayRates() && !tariffs::loadHolidays(m_db, &holidays, &error))
        return tell(QStringLiteral("The holidays could not be read.\n\nDetails: %1").arg(error));
    // QSaveFile writes to a temporary file and puts it in place at commit(). If opening, writing
    // or committing fails, a file already at that path keeps its contents.
    QSaveFile file(path);
    const QByteArray text = tariffToText(t, holidays).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        return tell(QStringLiteral("The tariff could not be written to \"%1\": %2")
                        .arg(QDir::toNativeSeparators(path), file.errorString()));
    return true;
}

// Stores the tariff first and then its holidays one by one. Nothing is stored until the whole text
// has been understood. If a holiday then fails, the tariff and the holidays before it stay stored,
// and the message says so.
bool Tariffs::importFrom(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return tell(QStringLiteral("\"%1\" could not be read: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // A tariff file is a few lines; anything much larger is not one.
    const QByteArray bytes = file.read(1024 * 1024);
    Tariff t;
    QList<Holiday> holidays;
    QString error;
    if (!tariffFromText(QString::fromUtf8(bytes), &t, &holidays, &error))
        return tell(QStringLiteral("\"%1\" was not imported.\n\n%2").arg(QDir::toNativeSeparators(path), error));
    if (!tariffs::storeTariff(m_db, t, &error))
        return tell(QStringLiteral("\"%1\" was not imported.\n\nDetails: %2").arg(QDir::toNativeSeparators(path), error));
    for (const Holiday& h : holidays) {
        if (!tariffs::storeHoliday(m_db, h, &error))
            return tell(QStringLiteral("The tariff \"%1\" was imported, but not all of its holidays.\n\nDetails: %2")
                            .arg(t.name, error));
    }
    // Shows the tariff just imported and reads the holidays again, as the file may have added
    // some.
    reload(t.name);
    return true;
}

void Tariffs::exportChosen()
{
    // Asked before the dialog, so that the user does not pick a file name in vain. exportTo()
    // tests again for callers that come to it directly.
    if (m_shown.isEmpty()) {
        tell(QStringLiteral("Store the tariff before exporting it."));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export Tariff"),
                                                      QDir::home().filePath(m_shown + QStringLiteral(".tariff")),
                                                      QStringLiteral("Tariffs (*.tariff);;All files (*)"));
    // An empty path means the dialog was cancelled. The result of exportTo() can be ignored, as it
    // has told the user of a failure itself.
    if (!path.isEmpty())
        exportTo(path);
}

void Tariffs::importChosen()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Import Tariff"), QDir::homePath(),
                                                      QStringLiteral("Tariffs (*.tariff);;All files (*)"));
    if (!path.isEmpty())
        importFrom(path);
}

} // namespace tallicor
