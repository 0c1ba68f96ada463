/*
 * Ties widgets to fields of a DataSource. Text and check boxes are bound both ways: they refresh
 * on currentChanged, and what the user enters is written to the field unless the source is
 * read-only. The combo and the list are filled only by reload(), so their sources must be set
 * before it is called.
 */
#include "gui/db/BoundControls.h"

#include "db/DataSource.h"
#include "db/Money.h"
#include "db/Values.h"

#include <QCheckBox>
#include <QLineEdit>

namespace tallicor {

QString displayText(const QVariant& value)
{
    if (!value.isValid() || value.isNull())
        return {};
    // Fifteen significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3, and 2.0 as 2.
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

namespace {

// Writing back hangs on textEdited, which setText() does not raise, so showing a record never
// stores it again. Each connection has one of the two objects as sender and the other as context,
// so it ends when either is destroyed.
void bindTextShown(QLineEdit* box, DataSource* source, const QString& field, QString (*shown)(const QVariant&))
{
    auto show = [box, source, field, shown] {
        const QString text = shown(source->field(field));
        // setText() would clear the undo history even for an unchanged text.
        if (box->text() != text)
            box->setText(text);
        // A text longer than the box is shown from its beginning.
        box->setCursorPosition(0);
    };
    QObject::connect(source, &DataSource::currentChanged, box, show);
    QObject::connect(box, &QLineEdit::textEdited, source, [source, field](const QString& text) {
        if (!source->isReadOnly())
            source->setField(field, text);
    });
    show();
}

QString moneyText(const QVariant& value)
{
    // A number shows as the amount it is; a text kept by older versions shows as it is stored.
    if (value.isNull() || value.typeId() == QMetaType::QString)
        return displayText(value);
    const std::optional<Money> m = Money::fromStored(value);
    // A value that cannot be read as money is still shown, in its plain form.
    return m ? m->toPlainText() : displayText(value);
}

} // namespace

void bindText(QLineEdit* box, DataSource* source, const QString& field)
{
    bindTextShown(box, source, field, &displayText);
}

void bindMoneyText(QLineEdit* box, DataSource* source, const QString& field)
{
    bindTextShown(box, source, field, &moneyText);
}

void bindCheck(QCheckBox* box, DataSource* source, const QString& field)
{
    auto show = [box, source, field] {
        // Listeners to toggled() are not told of a change that comes from moving to another
        // record.
        const QSignalBlocker block(box);
        box->setChecked(equalsTrue(source->field(field)));
    };
    QObject::connect(source, &DataSource::currentChanged, box, show);
    // clicked() comes from the user only; setChecked() above does not raise it.
    QObject::connect(box, &QCheckBox::clicked, source, [source, field](bool checked) {
        if (!source->isReadOnly())
            source->setField(field, checked ? int(VbTrue) : int(VbFalse));
    });
    show();
}

DataCombo::DataCombo(QWidget* parent)
    : QComboBox(parent)
{
    setEditable(true);
    // A typed text is not added to the list when Enter is pressed.
    setInsertPolicy(QComboBox::NoInsert);
}

void DataCombo::setRowSource(DataSource* rows, const QString& listField)
{
    m_rows = rows;
    m_listField = listField;
}

void DataCombo::setDataSource(DataSource* source, const QString& field)
{
    m_source = source;
    m_field = field;
}

void DataCombo::reload()
{
    // Refilling changes the current entry and the text several times; listeners hear of none of
    // it.
    const QSignalBlocker block(this);
    clear();
    if (m_rows) {
        for (const QVariant& v : m_rows->column(m_listField))
            addItem(displayText(v));
    }
    // Adding the first entry can make it current, so the choice is cleared once the list is full.
    // The text comes last because clearing the choice empties it, and it need not be among the
    // entries.
    setCurrentIndex(-1);
    setEditText(m_source ? displayText(m_source->field(m_field)) : QString());
}

DataList::DataList(QWidget* parent)
    : QListWidget(parent)
{
}

void DataList::setRowSource(DataSource* rows, const QString& listField)
{
    m_rows = rows;
    m_listField = listField;
}

void DataList::reload()
{
    // Without a row source the list is left empty.
    clear();
    if (m_rows) {
        for (const QVariant& v : m_rows->column(m_listField))
            addItem(displayText(v));
    }
}

} // namespace tallicor
