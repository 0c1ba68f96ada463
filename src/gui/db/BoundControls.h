#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QPointer>
#include "db/DataSource.h"
#include <QString>

class QCheckBox;
class QLineEdit;

namespace tallicor {

class DataSource;

// Bound controls show their field of the source's current row whenever the source moves, and
// put what the user enters into the row's buffer; the source stores it when it leaves the row.
// A binding lives as long as its control.

// A text box bound to a field.
void bindText(QLineEdit* box, DataSource* source, const QString& field);
// A text box bound to a money field: a stored amount shows as its plain text ("0.30").
void bindMoneyText(QLineEdit* box, DataSource* source, const QString& field);
// A check box bound to a Yes/No field: checked for true; the user's choice stores -1 or 0.
void bindCheck(QCheckBox* box, DataSource* source, const QString& field);
// The text a stored value is shown as.
QString displayText(const QVariant& value);

// A drop-down combo box whose list holds one field of every row of a row source, in the
// source's order, and whose text starts out as its bound field of the bound source's current
// row. The user may pick an entry or type any text; the box's value is its text.
class DataCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit DataCombo(QWidget* parent = nullptr);

    void setRowSource(DataSource* rows, const QString& listField);
    void setDataSource(DataSource* source, const QString& field);
    // Fills the list from the row source and shows the bound field of the current row.
    void reload();
    QString value() const { return currentText(); }

private:
    QPointer<DataSource> m_rows;
    QString m_listField;
    QPointer<DataSource> m_source;
    QString m_field;
};

// A list box filled with one field of every row of its row source.
class DataList : public QListWidget
{
    Q_OBJECT
public:
    explicit DataList(QWidget* parent = nullptr);
    void setRowSource(DataSource* rows, const QString& listField);
    void reload();

private:
    QPointer<DataSource> m_rows;
    QString m_listField;
};

} // namespace tallicor
