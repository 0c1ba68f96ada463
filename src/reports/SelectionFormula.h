#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace tallicor::reports {

// A report's selection formula: which rows of the report's table it shows.
//
// The language: field references {Table.Field}; numbers; texts in '...' or "..." (a quote
// written twice inside stands for one); Date(y,m,d) and DateTime(y,m,d,h,m,s); the comparisons
// = <> < <= > >=; and, or, not (from loosest: or, and, not, comparison); parentheses; blanks
// anywhere between tokens. Keywords and function names are read without regard to case,
// texts with it.
//
// A field compared with a Date(...) is compared by its calendar day, so that a range ending at
// Date(2002,12,31) includes the calls made during that day. A field compared with a
// DateTime(...) is compared to the second.
//
// The formula is compiled into an SQL condition whose values are all bound, and can also be
// evaluated on a row held in memory (its values as the database holds them); both follow SQL's
// rule that a comparison with a null value is neither true nor false, and give the same answer.
//
// A field compared with a constant of another kind follows the database's column types, as
// SQLite does: a text that reads wholly as a number is that number for a field of a numeric
// column, a number is its text as written for a field of a text column. Whatever is still of
// two kinds then, or two fields compared, is compared by kind first: numbers before texts, texts
// before binary values; texts by their characters' code points, with regard to case.
//
// Parentheses and "not" nest at most kMaxNesting deep, so that no formula a user can type runs
// the parser or the evaluator out of stack.
class SelectionFormula
{
public:
    static constexpr int kMaxNesting = 100;

    // How a column's declared type makes the database read the values compared with it.
    enum class Affinity { None, Text, Numeric };
    // SQLite's rule: INT, then CHAR/CLOB/TEXT, then BLOB or no type, else numeric.
    static Affinity affinityOf(const QString& declaredType);

    // Resolves {Table.Field} to the field's stored name; returns the empty text and says why in
    // *why when the table or field is not one the report reads.
    using FieldResolver = std::function<QString(const QString& table, const QString& field, QString* why)>;
    // The affinity of a field, by its stored name.
    using FieldAffinity = std::function<Affinity(const QString& field)>;
    // A row's value of a field, by its stored name.
    using RowValue = std::function<QVariant(const QString& field)>;

    struct Sql
    {
        QString condition; // "1" for an empty formula
        QVariantList values;
    };

    // A bound of a field's range set by the formula: a calendar day (days since 30 December
    // 1899) or a date-time (the stored double).
    struct Bound
    {
        double value = 0;
        bool isDay = true;
    };
    struct Range
    {
        std::optional<Bound> from;
        std::optional<Bound> to;
    };

    SelectionFormula();
    ~SelectionFormula();
    SelectionFormula(const SelectionFormula&);
    SelectionFormula& operator=(const SelectionFormula&);

    // Parses text; a blank text is the empty formula, which selects every row. Without an
    // affinity every field is taken as having none.
    static SelectionFormula parse(const QString& text, const FieldResolver& resolver,
                                  const FieldAffinity& affinity = {});

    bool isValid() const { return m_error.isEmpty(); }
    bool isEmpty() const { return !m_root; }
    // What is wrong, and the 1-based position in the text where it was found.
    QString errorMessage() const { return m_error; }
    int errorPosition() const { return m_errorPosition; }
    QString text() const { return m_text; }

    Sql toSql() const;
    // True when the row is selected; unknown (a null compared) counts as not selected.
    bool matches(const RowValue& row) const;
    // The stored names of the fields the formula reads, each once.
    QStringList fields() const;
    // The range of a field that the conditions joined by "and" at the top of the formula set
    // (the tightest where there are several); conditions under or/not set none.
    Range rangeOf(const QString& field) const;

    struct Node;

private:
    QString m_text;
    QString m_error;
    int m_errorPosition = 0;
    std::shared_ptr<const Node> m_root;
};

} // namespace tallicor::reports
