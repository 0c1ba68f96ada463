/*
 * Turns the text of a selection formula into a tree of nodes, then reads that tree in several
 * ways: as an SQL condition with bound values, as a verdict on one row, as a list of fields and as
 * the date range set for a field. Lexer cuts the text into tokens and Parser builds the tree,
 * asking its callbacks for stored field names and column affinities; the first failure ends the
 * work and leaves a message and a 1-based position. The SQL writer and the evaluator must give the
 * same answer for the same row, so a comparison rule changed in one has to change in the other. An
 * empty formula and a failed one both have no tree, which both read as "every row", so the error
 * has to be looked at before the result is used.
 */
#include "reports/SelectionFormula.h"

#include "db/Database.h"
#include "db/SchemaNames.h"
#include "db/Values.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>
#include <cmath>

namespace tallicor::reports {

namespace {

enum class Op { Eq, Ne, Lt, Le, Gt, Ge };

// What a node yields, as far as the parser can tell from the formula alone. Any belongs to fields:
// a field's values are known only row by row, so a field may be compared with a value of whatever
// type.
enum class Type { Any, Number, Text, Date, DateTime, Condition };

// These texts go into the generated SQL as well as into messages, so each has to stay a valid SQL
// operator.
QString opText(Op op)
{
    switch (op) {
    case Op::Eq:
        return QStringLiteral("=");
    case Op::Ne:
        return QStringLiteral("<>");
    case Op::Lt:
        return QStringLiteral("<");
    case Op::Le:
        return QStringLiteral("<=");
    case Op::Gt:
        return QStringLiteral(">");
    case Op::Ge:
        return QStringLiteral(">=");
    }
    return {};
}

// a op b is b flipped(op) a.
Op flipped(Op op)
{
    // Only the direction turns, never whether equality counts: 5 <= x becomes x >= 5. Eq and Ne
    // read the same from both sides and fall to the default.
    switch (op) {
    case Op::Lt:
        return Op::Gt;
    case Op::Le:
        return Op::Ge;
    case Op::Gt:
        return Op::Lt;
    case Op::Ge:
        return Op::Le;
    default:
        return op;
    }
}

QString typeName(Type t)
{
    switch (t) {
    case Type::Number:
        return QStringLiteral("a number");
    case Type::Text:
        return QStringLiteral("a text");
    case Type::Date:
        return QStringLiteral("a date");
    case Type::DateTime:
        return QStringLiteral("a date-time");
    case Type::Condition:
        return QStringLiteral("a condition");
    case Type::Any:
        break;
    }
    return QStringLiteral("a field");
}

} // namespace

// One node of the tree. And, Or and Compare use both a and b, Not uses a alone, and fields and
// constants use neither. A number constant carries its written text beside its value, because
// settleKinds() may later turn it into a text constant by changing nothing but its kind.
struct SelectionFormula::Node
{
    enum class Kind { Field, Number, Text, Date, DateTime, Compare, And, Or, Not };
    Kind kind = Kind::Number;
    int position = 0; // 1-based
    QString text; // the stored field name, the text of a text constant or a number as written
    double number = 0; // a number, a day or a date-time
    Op op = Op::Eq;
    bool plain = false; // a comparison the database must make without its column's affinity
    std::shared_ptr<Node> a;
    std::shared_ptr<Node> b;

    // Worked out from kind at each call rather than stored, so it stays right after settleKinds()
    // changes the kind of a constant. The default takes in Compare, And, Or and Not.
    Type type() const
    {
        switch (kind) {
        case Kind::Field:
            return Type::Any;
        case Kind::Number:
            return Type::Number;
        case Kind::Text:
            return Type::Text;
        case Kind::Date:
            return Type::Date;
        case Kind::DateTime:
            return Type::DateTime;
        default:
            return Type::Condition;
        }
    }
    bool isConstant() const { return kind != Kind::Field && type() != Type::Condition; }
};

namespace {

using Node = SelectionFormula::Node;
using NodePtr = std::shared_ptr<Node>;

// A piece of the formula with the place it starts, which messages point at. A fresh token is
// already an End token, and the scanner relies on that when it runs out of text.
struct Token
{
    enum class Kind { End, Field, Number, Text, Word, LParen, RParen, Comma, Minus, Compare };
    Kind kind = Kind::End;
    int position = 0; // 1-based
    QString text; // as written (a text constant: its content; a field: what is inside the braces)
    double number = 0;
    // dateCall() refuses a number where this is false, so Date(1996.0,1,1) fails although its
    // value is whole.
    bool whole = true; // a number written without a decimal point
    Op op = Op::Eq;
};

// Why and where a formula was refused. The position counts characters from 1, as the positions in
// tokens and nodes do.
struct Failure
{
    int position;
    QString message;
};

bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

// Names a token for a message. A field gets its braces back, since its text holds only what was
// inside them, and a comparison is named through its op because the scanner leaves its text empty.
QString describe(const Token& t)
{
    switch (t.kind) {
    case Token::Kind::End:
        return QStringLiteral("the end of the formula");
    case Token::Kind::Field:
        return QStringLiteral("{%1}").arg(t.text);
    case Token::Kind::Text:
        return QStringLiteral("the text \"%1\"").arg(t.text);
    case Token::Kind::Number:
    case Token::Kind::Word:
        return QStringLiteral("\"%1\"").arg(t.text);
    case Token::Kind::LParen:
        return QStringLiteral("\"(\"");
    case Token::Kind::RParen:
        return QStringLiteral("\")\"");
    case Token::Kind::Comma:
        return QStringLiteral("\",\"");
    case Token::Kind::Minus:
        return QStringLiteral("\"-\"");
    case Token::Kind::Compare:
        return QStringLiteral("\"%1\"").arg(opText(t.op));
    }
    return {};
}

// Cuts the formula into tokens. It holds only a reference to the text, which must live until
// scan() returns. A scan that succeeds ends its list with one End token; a failed scan has none,
// so its list must not be given to Parser, which counts on finding that token.
class Lexer
{
public:
    explicit Lexer(const QString& s)
        : m_s(s)
    {
    }

    // Throws nothing: a failure is returned in *failure and ends the scan.
    QList<Token> scan(std::optional<Failure>* failure)
    {
        QList<Token> out;
        const int n = m_s.size();
        int i = 0;
        while (true) {
            while (i < n && isBlank(m_s.at(i)))
                ++i;
            Token t;
            // Taken after the blanks are skipped, so a message points at the token itself. At the
            // end of the text it is one past the last character: 6 for a formula of five.
            t.position = i + 1;
            if (i >= n) {
                out.append(t);
                return out;
            }
            const QChar c = m_s.at(i);
            if (c == QLatin1Char('{')) {
                // A reference runs to the first closing brace. Nothing in it is escaped, and
                // quotes, dots and blanks are kept as they stand; Parser::field() splits and trims
                // them.
                const int close = m_s.indexOf(QLatin1Char('}'), i + 1);
                if (close < 0) {
                    *failure = Failure{i + 1, QStringLiteral("the field reference that starts here has no closing \"}\"")};
                    return out;
                }
                t.kind = Token::Kind::Field;
                t.text = m_s.mid(i + 1, close - i - 1);
                i = close + 1;
            } else if (c == QLatin1Char('\'') || c == QLatin1Char('"')) {
                QString text;
                int j = i + 1;
                bool closed = false;
                while (j < n) {
                    if (m_s.at(j) == c) {
                        // A doubled quote stands for one quote and does not end the text: 'it''s'
                        // gives it's. The other kind of quote needs no doubling, so "it's" gives
                        // the same. This test has to come before the closing one, or the text
                        // would end at the first of the pair.
                        if (j + 1 < n && m_s.at(j + 1) == c) {
                            text.append(c);
                            j += 2;
                            continue;
                        }
                        closed = true;
                        break;
                    }
                    text.append(m_s.at(j));
                    ++j;
                }
                if (!closed) {
                    *failure = Failure{i + 1, QStringLiteral("the text that starts here has no closing %1").arg(c)};
                    return out;
                }
                t.kind = Token::Kind::Text;
                t.text = text;
                i = j + 1;
            } else if (c.isDigit() || (c == QLatin1Char('.') && i + 1 < n && m_s.at(i + 1).isDigit())) {
                // Reads digits, then an optional point with optional digits, so 12, 12. and .5 are
                // each one token. A sign is a token of its own, and there is no exponent form: 1e5
                // is refused at the e, position 2 if the formula starts with it.
                int j = i;
                while (j < n && m_s.at(j).isDigit())
                    ++j;
                if (j < n && m_s.at(j) == QLatin1Char('.')) {
                    t.whole = false;
                    ++j;
                    while (j < n && m_s.at(j).isDigit())
                        ++j;
                }
                // Without this check 12and would quietly become the number 12 and the word and.
                // The position is that of the letter, not of the number's start.
                if (j < n && (m_s.at(j).isLetter() || m_s.at(j) == QLatin1Char('_'))) {
                    *failure = Failure{j + 1, QStringLiteral("a number cannot be followed by a letter")};
                    return out;
                }
                t.kind = Token::Kind::Number;
                t.text = m_s.mid(i, j - i);
                t.number = t.text.toDouble();
                i = j;
            } else if (c.isLetter()) {
                // Words are for "and", "or", "not", Date and DateTime; whether a word means
                // something at its place is left to the parser. Field names come in braces and do
                // not pass here.
                int j = i;
                while (j < n && (m_s.at(j).isLetterOrNumber() || m_s.at(j) == QLatin1Char('_')))
                    ++j;
                t.kind = Token::Kind::Word;
                t.text = m_s.mid(i, j - i);
                i = j;
            } else if (c == QLatin1Char('(')) {
                t.kind = Token::Kind::LParen;
                ++i;
            } else if (c == QLatin1Char(')')) {
                t.kind = Token::Kind::RParen;
                ++i;
            } else if (c == QLatin1Char(',')) {
                t.kind = Token::Kind::Comma;
                ++i;
            } else if (c == QLatin1Char('-')) {
                t.kind = Token::Kind::Minus;
                ++i;
            } else if (c == QLatin1Char('=')) {
                if (i + 1 < n && m_s.at(i + 1) == QLatin1Char('=')) {
                    *failure = Failure{i + 1, QStringLiteral("\"==\" is not a comparison; write = for \"equal\"")};
                    return out;
                }
                t.kind = Token::Kind::Compare;
                t.op = Op::Eq;
                ++i;
            } else if (c == QLatin1Char('<')) {
                t.kind = Token::Kind::Compare;
                // The two-character operators are tried before the bare "<", which would otherwise
                // take the first character and leave the second as a token of its own.
                if (i + 1 < n && m_s.at(i + 1) == QLatin1Char('>')) {
                    t.op = Op::Ne;
                    i += 2;
                } else if (i + 1 < n && m_s.at(i + 1) == QLatin1Char('=')) {
                    t.op = Op::Le;
                    i += 2;
                } else {
                    t.op = Op::Lt;
                    ++i;
                }
            } else if (c == QLatin1Char('>')) {
                t.kind = Token::Kind::Compare;
                if (i + 1 < n && m_s.at(i + 1) == QLatin1Char('=')) {
                    t.op = Op::Ge;
                    i += 2;
                } else {
                    t.op = Op::Gt;
                    ++i;
                }
            } else if (c == QLatin1Char('!') && i + 1 < n && m_s.at(i + 1) == QLatin1Char('=')) {
                *failure = Failure{i + 1, QStringLiteral("\"!=\" is not a comparison; write <> for \"not equal\"")};
                return out;
            } else {
                *failure = Failure{i + 1, QStringLiteral("the character \"%1\" has no meaning here").arg(c)};
                return out;
            }
            out.append(t);
        }
    }

private:
    const QString& m_s;
};

// A recursive descent parser with one method for each level, from the loosest binding to the
// tightest: or, and, not, comparison, operand. A method that fails sets m_failure and returns a
// null node, and its callers return at once. The tokens must end with an End token, and the
// resolver and affinity functions must outlive the parser, which keeps references to them.
class Parser
{
public:
    Parser(QList<Token> tokens, const SelectionFormula::FieldResolver& resolver,
           const SelectionFormula::FieldAffinity& affinity)
        : m_t(std::move(tokens))
        , m_resolver(resolver)
        , m_affinity(affinity)
    {
    }

    NodePtr parse()
    {
        NodePtr root = parseOr();
        if (m_failure)
            return {};
        // parseOr() stops at the first token it cannot use, so whatever is left here is an error.
        // In {T.a} = 1 = 2 the second "=" is left over, because a comparison takes only two
        // operands.
        if (peek().kind != Token::Kind::End) {
            const Token& t = peek();
            if (t.kind == Token::Kind::RParen)
                fail(t.position, QStringLiteral("this \")\" closes no \"(\""));
            else if (t.kind == Token::Kind::Compare)
                fail(t.position,
                     QStringLiteral("a comparison cannot be compared again; join conditions with \"and\" or \"or\""));
            else
                fail(t.position, QStringLiteral("expected \"and\" or \"or\" but found %1").arg(describe(t)));
            return {};
        }
        // A lone field, number or text parses without complaint, since the lower levels let values
        // pass through for the sake of parentheses. This is where such a formula is turned down.
        if (root->type() != Type::Condition) {
            fail(root->position,
                 QStringLiteral("the formula must be a condition, such as {%1.%2} >= Date(1996,1,1), "
                                "but it is only %3")
                     .arg(schema::table::OutBoundData, schema::field::Start, typeName(root->type())));
            return {};
        }
        return root;
    }

    // Read by SelectionFormula::parse() once parse() returns. While it is empty, the node methods
    // return non-null nodes, which is why callers may test either the one or the other.
    std::optional<Failure> m_failure;

private:
    const Token& peek() const { return m_t.at(m_i); }
    // The End token is handed out but not stepped over, so peek() always has a token to look at
    // however far an error path reads on.
    Token take() { return m_t.at(m_i < m_t.size() - 1 ? m_i++ : m_i); }
    bool isWord(const Token& t, const char* word) const
    {
        return t.kind == Token::Kind::Word && t.text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    }
    void fail(int position, const QString& message)
    {
        // Only the first failure is kept. It lies nearest the cause, and callers that are
        // unwinding may report one of their own.
        if (!m_failure)
            m_failure = Failure{position, message};
    }

    // One more level of "(" or "not"; false, with the failure, past the deepest allowed.
    bool enter(const Token& t)
    {
        // The parser calls itself for each open "(" and "not", and toSql() and evaluate() go down
        // the same tree, so this limit bounds the stack they use. The count goes up only when the
        // answer is true, and the caller must then lower it again after parsing the inner part,
        // whether or not that part failed.
        if (m_depth >= SelectionFormula::kMaxNesting) {
            fail(t.position, QStringLiteral("the formula nests \"(\" and \"not\" more than %1 deep here")
                                 .arg(SelectionFormula::kMaxNesting));
            return false;
        }
        ++m_depth;
        return true;
    }

    // A null node means that a failure has already been recorded, so it is passed on without a new
    // message.
    bool requireCondition(const NodePtr& n, const QString& what)
    {
        if (!n)
            return false;
        if (n->type() != Type::Condition) {
            fail(n->position, QStringLiteral("%1 needs a condition (a comparison) here, not %2").arg(what, typeName(n->type())));
            return false;
        }
        return true;
    }

    NodePtr binary(Node::Kind kind, int position, NodePtr a, NodePtr b)
    {
        auto n = std::make_shared<Node>();
        n->kind = kind;
        n->position = position;
        n->a = std::move(a);
        n->b = std::move(b);
        return n;
    }

    NodePtr parseOr() { return parseChain("or", Node::Kind::Or, &Parser::parseAnd); }

    NodePtr parseAnd() { return parseChain("and", Node::Kind::And, &Parser::parseNot); }

    // A run of conditions joined by one word. "and" and "or" give the same answer however a run
    // is grouped, so it is joined in halves: a run of thousands stays a shallow tree and a
    // shallow SQL expression.
    NodePtr parseChain(const char* word, Node::Kind kind, NodePtr (Parser::*parseNext)())
    {
        const QString what = QStringLiteral("\"%1\"").arg(QLatin1String(word));
        // If the joining word does not follow, the first part goes back unchecked, even when it is
        // a plain value. That lets ({T.a}) > 3 work: the parentheses call parseOr(), which must be
        // able to return the field.
        NodePtr first = (this->*parseNext)();
        if (m_failure || !isWord(peek(), word))
            return m_failure ? NodePtr() : first;
        QList<NodePtr> parts{first};
        QList<int> joins;
        while (isWord(peek(), word)) {
            joins.append(take().position);
            // The left side is checked before the right one is read, so that in 1 and ( the
            // message is about the 1, the earlier mistake.
            if (!requireCondition(parts.last(), what))
                return {};
            NodePtr next = (this->*parseNext)();
            if (!requireCondition(next, what))
                return {};
            parts.append(next);
        }
        return joinHalves(kind, parts, joins, 0, parts.size());
    }

    NodePtr joinHalves(Node::Kind kind, const QList<NodePtr>& parts, const QList<int>& joins, qsizetype from,
                       qsizetype to)
    {
        // Joins parts[from, to), which must hold at least one part. There is one join fewer than
        // parts, and joins[mid - 1] is the word between the two halves. Five parts split at mid 2:
        // parts 0 and 1 go left, parts 2 to 4 go right, and the new node takes the position of
        // joins[1]. A run of 1000 parts ends up about ten levels deep instead of 999.
        if (to - from == 1)
            return parts.at(from);
        const qsizetype mid = from + (to - from) / 2;
        return binary(kind, joins.at(mid - 1), joinHalves(kind, parts, joins, from, mid),
                      joinHalves(kind, parts, joins, mid, to));
    }

    NodePtr parseNot()
    {
        // "not" takes in the whole comparison that follows but stops before "and": not {T.a} = 1
        // and {T.b} = 2 means (not {T.a} = 1) and {T.b} = 2. Calling itself allows "not not", each
        // one counting as a level of nesting.
        if (isWord(peek(), "not")) {
            const Token op = take();
            if (!enter(op))
                return {};
            NodePtr inner = parseNot();
            --m_depth;
            if (!requireCondition(inner, QStringLiteral("\"not\"")))
                return {};
            return binary(Node::Kind::Not, op.position, inner, {});
        }
        return parseComparison();
    }

    NodePtr parseComparison()
    {
        NodePtr left = parseOperand();
        if (m_failure)
            return {};
        // With no operator the operand goes back as it is. It may be a condition in parentheses or
        // a bare value, and the callers decide whether a value will do.
        if (peek().kind != Token::Kind::Compare)
            return left;
        const Token op = take();
        NodePtr right = parseOperand();
        if (m_failure)
            return {};
        for (const NodePtr& side : {left, right}) {
            if (side->type() == Type::Condition) {
                fail(op.position, QStringLiteral("\"%1\" compares values, and a condition is not a value").arg(opText(op.op)));
                return {};
            }
        }
        const Type ta = left->type();
        const Type tb = right->type();
        const auto isDate = [](Type t) { return t == Type::Date || t == Type::DateTime; };
        // A field goes with anything, since its values are not known yet. Otherwise the types must
        // be equal, except that a date and a date-time may meet because both are day numbers on
        // one scale.
        const bool compatible = ta == Type::Any || tb == Type::Any || ta == tb || (isDate(ta) && isDate(tb));
        if (!compatible) {
            fail(op.position, QStringLiteral("%1 cannot be compared with %2").arg(typeName(ta), typeName(tb)));
            return {};
        }
        NodePtr n = binary(Node::Kind::Compare, op.position, left, right);
        n->op = op.op;
        settleKinds(*n);
        return n;
    }

    // A field compared with a constant of another kind: the constant is read as the field's
    // column reads it. Where the kinds may still differ, the database is kept from converting
    // on its own, so that the SQL and the evaluator compare the same values.
    void settleKinds(Node& cmp) const
    {
        // The swap touches only these two pointers; the comparison keeps its sides and its
        // operator. Two constants need no settling, as no column is involved to convert them.
        Node* field = cmp.a.get();
        Node* other = cmp.b.get();
        if (field->kind != Node::Kind::Field)
            std::swap(field, other);
        if (field->kind != Node::Kind::Field)
            return;
        // Two columns may have different affinities, and SQLite could then convert one side. With
        // plain set, both are compared as stored, which is what the evaluator does with the values
        // of a row.
        if (other->kind == Node::Kind::Field) {
            cmp.plain = true;
            return;
        }
        const auto affinity = m_affinity ? m_affinity(field->text) : SelectionFormula::Affinity::None;
        if (affinity == SelectionFormula::Affinity::Numeric && other->kind == Node::Kind::Text) {
            // Against a numeric column the text "12" becomes the number 12, while "abc" stays a
            // text and the comparison is made plain. The constant is changed in place, so the SQL,
            // the evaluator and rangeOf() all see the settled kind.
            if (const std::optional<double> v = numberInText(other->text)) {
                other->kind = Node::Kind::Number;
                other->number = *v;
            } else {
                cmp.plain = true;
            }
        } else if (affinity == SelectionFormula::Affinity::Text) {
            // Changing the kind is enough, since the node already holds the number as written:
            // {T.a} = 007 looks for the text "007", not "7". Dates have no written form to fall
            // back on, so they stay numbers and the comparison is made plain.
            if (other->kind == Node::Kind::Number)
                other->kind = Node::Kind::Text;
            else if (other->kind != Node::Kind::Text)
                cmp.plain = true;
        }
    }

    // A text that is wholly a decimal number, blanks around it allowed, as a numeric column
    // reads it.
    static std::optional<double> numberInText(const QString& text)
    {
        static const QRegularExpression re(
            QStringLiteral("^[ \\t\\r\\n]*([+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?)[ \\t\\r\\n]*$"));
        const QRegularExpressionMatch m = re.match(text);
        if (!m.hasMatch())
            return std::nullopt;
        bool ok = false;
        const double v = m.captured(1).toDouble(&ok);
        // A value beyond the range of a double, such as 1e999, is not taken as a number; the
        // constant then stays a text.
        if (!ok || !std::isfinite(v))
            return std::nullopt;
        return v;
    }

    NodePtr parseOperand()
    {
        // Takes its token before knowing whether it fits, which is harmless at the end of the
        // formula because take() does not step past End.
        const Token t = take();
        switch (t.kind) {
        case Token::Kind::Field:
            return field(t);
        case Token::Kind::Number:
            return number(t, false);
        case Token::Kind::Minus: {
            // The minus is no general operator: it goes only with a number directly after it, so
            // -(5) and -{T.a} are refused. The minus sign's position is passed on, so that
            // messages point at the sign.
            if (peek().kind != Token::Kind::Number) {
                fail(t.position, QStringLiteral("\"-\" must be followed by a number"));
                return {};
            }
            return number(take(), true, t.position);
        }
        case Token::Kind::Text: {
            auto n = std::make_shared<Node>();
            n->kind = Node::Kind::Text;
            n->position = t.position;
            n->text = t.text;
            return n;
        }
        case Token::Kind::LParen: {
            if (!enter(t))
                return {};
            // Starts again from the loosest level, so parentheses may hold a whole formula or a
            // single value. They leave no node behind, as the shape of the tree already carries
            // the grouping.
            NodePtr inner = parseOr();
            --m_depth;
            if (m_failure)
                return {};
            if (peek().kind != Token::Kind::RParen) {
                fail(peek().position,
                     QStringLiteral("expected \")\" to close the \"(\" at position %1 but found %2").arg(t.position).arg(describe(peek())));
                return {};
            }
            take();
            return inner;
        }
        case Token::Kind::Word:
            if (isWord(t, "date"))
                return dateCall(t, 3);
            if (isWord(t, "datetime"))
                return dateCall(t, 6);
            if (isWord(t, "and") || isWord(t, "or"))
                fail(t.position, QStringLiteral("expected a condition before \"%1\"").arg(t.text));
            else if (isWord(t, "not"))
                fail(t.position, QStringLiteral("\"not\" cannot stand here"));
            else
                fail(t.position,
                     QStringLiteral("the word \"%1\" has no meaning here; expected a field, a number, a text, Date(...) "
                                    "or DateTime(...)")
                         .arg(t.text));
            return {};
        case Token::Kind::End:
            fail(t.position, QStringLiteral("the formula ends where a value was expected"));
            return {};
        default:
            fail(t.position,
                 QStringLiteral("expected a field, a number, a text, Date(...) or DateTime(...) but found %1").arg(describe(t)));
            return {};
        }
    }

    NodePtr field(const Token& t)
    {
        // Split at the first dot, so further dots belong to the field: {A.B.C} is field B.C of
        // table A. Blanks round either part are dropped.
        const int dot = t.text.indexOf(QLatin1Char('.'));
        const QString table = dot < 0 ? QString() : t.text.left(dot).trimmed();
        const QString name = dot < 0 ? QString() : t.text.mid(dot + 1).trimmed();
        if (table.isEmpty() || name.isEmpty()) {
            fail(t.position,
                 QStringLiteral("the field reference {%1} must name a table and a field, as in {%2.%3}")
                     .arg(t.text, schema::table::OutBoundData, schema::field::Start));
            return {};
        }
        QString why;
        // From here on the tree knows the field only by its stored name, which the SQL quotes and
        // the evaluator asks the row for. An empty answer from the resolver means refusal, with
        // its reason in why if it gave one. Without a resolver the name is used as written.
        const QString stored = m_resolver ? m_resolver(table, name, &why) : name;
        if (stored.isEmpty()) {
            fail(t.position, why.isEmpty() ? QStringLiteral("the field {%1} is not known").arg(t.text) : why);
            return {};
        }
        auto n = std::make_shared<Node>();
        n->kind = Node::Kind::Field;
        n->position = t.position;
        n->text = stored;
        return n;
    }

    // A position of 0 stands for "where the token is", which works because real positions start at
    // 1. The sign goes into the text as well as the value, so that settleKinds() can turn -5 into
    // the text "-5".
    NodePtr number(const Token& t, bool negative, int position = 0)
    {
        auto n = std::make_shared<Node>();
        n->kind = Node::Kind::Number;
        n->position = position ? position : t.position;
        n->number = negative ? -t.number : t.number;
        n->text = negative ? QLatin1Char('-') + t.text : t.text;
        return n;
    }

    // Reads the arguments of Date (count 3) or DateTime (count 6) into a constant. They must be
    // literal numbers, so the value is fixed at parse time and an impossible date is reported with
    // the formula and not when the report runs.
    NodePtr dateCall(const Token& name, int count)
    {
        const QString fn = count == 3 ? QStringLiteral("Date") : QStringLiteral("DateTime");
        const QString parts = count == 3 ? QStringLiteral("year, month and day")
                                         : QStringLiteral("year, month, day, hour, minute and second");
        if (peek().kind != Token::Kind::LParen) {
            fail(peek().position, QStringLiteral("expected \"(\" after %1 but found %2").arg(fn, describe(peek())));
            return {};
        }
        const Token open = take();
        int values[6] = {};
        for (int k = 0; k < count; ++k) {
            if (k > 0) {
                if (peek().kind != Token::Kind::Comma) {
                    fail(peek().position,
                         QStringLiteral("%1 needs %2 whole numbers (%3); expected \",\" but found %4")
                             .arg(fn).arg(count).arg(parts, describe(peek())));
                    return {};
                }
                take();
            }
            const Token v = take();
            // Six characters at the most keep the value within an int for the conversion below. A
            // minus is a token of its own kind, so a negative argument is refused here too.
            if (v.kind != Token::Kind::Number || !v.whole || v.text.size() > 6) {
                fail(v.position,
                     QStringLiteral("%1 needs %2 whole numbers (%3), but found %4").arg(fn).arg(count).arg(parts, describe(v)));
                return {};
            }
            values[k] = int(v.number);
        }
        if (peek().kind != Token::Kind::RParen) {
            fail(peek().position,
                 QStringLiteral("%1 takes %2 numbers; expected \")\" to close the \"(\" at position %3 but found %4")
                     .arg(fn).arg(count).arg(open.position).arg(describe(peek())));
            return {};
        }
        take();
        const QDate date(values[0], values[1], values[2]);
        // QDate knows the lengths of the months and the leap years, so Date(1995,2,29) is refused
        // while Date(1996,2,29) passes.
        if (values[0] < 1 || !date.isValid()) {
            fail(name.position,
                 QStringLiteral("%1 %2-%3-%4 is not a real calendar date")
                     .arg(count == 3 ? QStringLiteral("the date") : QStringLiteral("the date of"))
                     .arg(values[0])
                     .arg(values[1], 2, 10, QLatin1Char('0'))
                     .arg(values[2], 2, 10, QLatin1Char('0')));
            return {};
        }
        auto n = std::make_shared<Node>();
        n->position = name.position;
        if (count == 3) {
            n->kind = Node::Kind::Date;
            // Days counted from 30 December 1899, which is day 0: Date(1996,1,1) gives 35065. A
            // date-time has to be on this same scale, with the time as a fraction of a day,
            // because a date and a date-time can be compared with each other.
            n->number = double(QDate(1899, 12, 30).daysTo(date));
        } else {
            if (values[3] > 23 || values[4] > 59 || values[5] > 59) {
                fail(name.position,
                     QStringLiteral("the time %1:%2:%3 is not a real time of day")
                         .arg(values[3], 2, 10, QLatin1Char('0'))
                         .arg(values[4], 2, 10, QLatin1Char('0'))
                         .arg(values[5], 2, 10, QLatin1Char('0')));
                return {};
            }
            n->kind = Node::Kind::DateTime;
            n->number = toDateDouble(date, QTime(values[3], values[4], values[5]));
        }
        return n;
    }

    QList<Token> m_t;
    int m_i = 0;
    // Levels of "(" and "not" open at the moment; enter() raises it and its callers lower it.
    int m_depth = 0;
    const SelectionFormula::FieldResolver& m_resolver;
    const SelectionFormula::FieldAffinity& m_affinity;
};

// --- evaluation --------------------------------------------------------------------------------

enum class Tri { False, True, Unknown };

Tri fromBool(bool b)
{
    return b ? Tri::True : Tri::False;
}

// A value as the database holds it: its kind, and a text as UTF-8, which orders texts as the
// database does (by code point).
struct Value
{
    // The order of these names matters: order() ranks values of different kinds by it. Null comes
    // first but does not take part, since evaluate() answers Unknown before ordering anything.
    enum class Kind { Null, Number, Text, Blob };
    Kind kind = Kind::Null;
    double number = 0;
    QByteArray bytes;
};

// Texts and binary values keep their own kind even when they look like numbers, so the text "12"
// is not the number 12 here. Other types count as numbers if Qt can convert them to a double, and
// as texts if not.
Value valueOf(const QVariant& v)
{
    Value out;
    if (!v.isValid() || v.isNull())
        return out;
    switch (v.typeId()) {
    case QMetaType::QString:
        out.kind = Value::Kind::Text;
        out.bytes = v.toString().toUtf8();
        break;
    case QMetaType::QByteArray:
        out.kind = Value::Kind::Blob;
        out.bytes = v.toByteArray();
        break;
    default: {
        bool ok = false;
        out.number = v.toDouble(&ok);
        if (ok) {
            out.kind = Value::Kind::Number;
        } else {
            out.kind = Value::Kind::Text;
            out.bytes = v.toString().toUtf8();
        }
    }
    }
    return out;
}

// c is a result of order(): below zero, zero or above zero as the left value is less than, equal
// to or greater than the right one.
bool compareOrdered(int c, Op op)
{
    switch (op) {
    case Op::Eq:
        return c == 0;
    case Op::Ne:
        return c != 0;
    case Op::Lt:
        return c < 0;
    case Op::Le:
        return c <= 0;
    case Op::Gt:
        return c > 0;
    case Op::Ge:
        return c >= 0;
    }
    return false;
}

// Values of different kinds order as SQLite orders its storage classes: numbers before texts,
// texts before binary values; texts and binary values byte by byte.
int order(const Value& a, const Value& b)
{
    // With different kinds the contents play no part: the text "1" comes after the number 999.
    // Texts are compared through their UTF-8 bytes, so case counts and "Z" comes before "a".
    if (a.kind != b.kind)
        return int(a.kind) < int(b.kind) ? -1 : 1;
    if (a.kind == Value::Kind::Number)
        return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    const int c = a.bytes.compare(b.bytes);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// A value compared with a calendar day: the same half-open ranges as the SQL below.
Tri dayCompare(const Value& v, Op op, double day)
{
    // For day 35065 the bounds are 35065 and 35066. A value of 35065.75, six in the evening of
    // that day, is equal to the day, is "<=" it and is not ">" it, although the number itself is
    // greater. A text orders after both bounds, so it satisfies "<>", ">" and ">=".
    const Value lo{Value::Kind::Number, day, {}};
    const Value hi{Value::Kind::Number, day + 1, {}};
    switch (op) {
    case Op::Eq:
        return fromBool(order(v, lo) >= 0 && order(v, hi) < 0);
    case Op::Ne:
        return fromBool(order(v, lo) < 0 || order(v, hi) >= 0);
    case Op::Lt:
        return fromBool(order(v, lo) < 0);
    case Op::Le:
        return fromBool(order(v, hi) < 0);
    case Op::Gt:
        return fromBool(order(v, hi) >= 0);
    case Op::Ge:
        return fromBool(order(v, lo) >= 0);
    }
    return Tri::Unknown;
}

// Date and date-time constants come out as numbers, their day count. The node must be a constant;
// evaluate() reads fields from the row instead.
Value constantValue(const Node& n)
{
    if (n.kind == Node::Kind::Text)
        return Value{Value::Kind::Text, 0, n.text.toUtf8()};
    return Value{Value::Kind::Number, n.number, {}};
}

// Works out a condition for one row by SQL's three-valued logic, where a comparison with a null is
// neither true nor false. The row function is asked for a field each time a comparison reaches it,
// so a field named twice may be asked for twice.
Tri evaluate(const Node& n, const SelectionFormula::RowValue& row)
{
    switch (n.kind) {
    case Node::Kind::And: {
        const Tri a = evaluate(*n.a, row);
        // False settles an "and" whatever the other side is, so the right side is left alone.
        // Unknown does not settle it: Unknown and False is False, so the right side must still be
        // looked at.
        if (a == Tri::False)
            return Tri::False;
        const Tri b = evaluate(*n.b, row);
        if (b == Tri::False)
            return Tri::False;
        return a == Tri::True && b == Tri::True ? Tri::True : Tri::Unknown;
    }
    case Node::Kind::Or: {
        const Tri a = evaluate(*n.a, row);
        if (a == Tri::True)
            return Tri::True;
        const Tri b = evaluate(*n.b, row);
        if (b == Tri::True)
            return Tri::True;
        return a == Tri::False && b == Tri::False ? Tri::False : Tri::Unknown;
    }
    case Node::Kind::Not: {
        const Tri a = evaluate(*n.a, row);
        // Unknown stays Unknown, so a row whose field is null is selected neither by {T.a} = 1 nor
        // by not {T.a} = 1, just as in SQL.
        return a == Tri::Unknown ? Tri::Unknown : fromBool(a == Tri::False);
    }
    case Node::Kind::Compare: {
        const Node* left = n.a.get();
        const Node* right = n.b.get();
        Op op = n.op;
        // A calendar day on the left is moved to the right.
        if (left->kind == Node::Kind::Date && right->kind != Node::Kind::Date) {
            std::swap(left, right);
            op = flipped(op);
        }
        const Value a = left->kind == Node::Kind::Field ? valueOf(row(left->text)) : constantValue(*left);
        if (a.kind == Value::Kind::Null)
            return Tri::Unknown;
        // Only a comparison with one calendar day gets the day ranges. Two Date constants are both
        // whole numbers and are compared directly below.
        if (right->kind == Node::Kind::Date && left->kind != Node::Kind::Date)
            return dayCompare(a, op, right->number);
        const Value b = right->kind == Node::Kind::Field ? valueOf(row(right->text)) : constantValue(*right);
        if (b.kind == Value::Kind::Null)
            return Tri::Unknown;
        return fromBool(compareOrdered(order(a, b), op));
    }
    default:
        return Tri::Unknown;
    }
}

// --- SQL --------------------------------------------------------------------------------------

// plain: the field without its column's affinity ("+field"), so that the database converts
// nothing compared with it.
void operandSql(const Node& n, QString& sql, QVariantList& values, bool plain = false)
{
    // Constants go out as "?" and are bound, so their content cannot change the meaning of the
    // SQL. Each "?" and its value are added together, which keeps the list in the order of the
    // placeholders.
    if (n.kind == Node::Kind::Field) {
        if (plain)
            sql += QLatin1Char('+');
        sql += Database::quoteName(n.text);
    } else {
        sql += QLatin1Char('?');
        if (n.kind == Node::Kind::Text)
            values.append(n.text);
        else
            values.append(n.number);
    }
}

// Appends the condition to sql and its bound values to values. Each part is put in parentheses, so
// the result does not depend on SQL's precedence and can be joined with other conditions.
void toSql(const Node& n, QString& sql, QVariantList& values)
{
    switch (n.kind) {
    case Node::Kind::And:
    case Node::Kind::Or:
        sql += QLatin1Char('(');
        toSql(*n.a, sql, values);
        sql += n.kind == Node::Kind::And ? QLatin1String(" AND ") : QLatin1String(" OR ");
        toSql(*n.b, sql, values);
        sql += QLatin1Char(')');
        return;
    case Node::Kind::Not:
        sql += QLatin1String("(NOT ");
        toSql(*n.a, sql, values);
        sql += QLatin1Char(')');
        return;
    case Node::Kind::Compare: {
        const Node* left = n.a.get();
        const Node* right = n.b.get();
        Op op = n.op;
        if (left->kind == Node::Kind::Date && right->kind != Node::Kind::Date) {
            std::swap(left, right);
            op = flipped(op);
        }
        if (right->kind == Node::Kind::Date && left->kind != Node::Kind::Date) {
            // Whole calendar days as half-open ranges, so that an index on the field serves.
            const double day = right->number;
            // Writes one bound, with the left side repeated in front of it. If that side is a
            // constant it is bound again each time, so DateTime(...) = Date(...) gives four
            // placeholders and four values.
            const auto cmp = [&](const char* o, double bound) {
                operandSql(*left, sql, values, n.plain);
                sql += QLatin1Char(' ') + QLatin1String(o) + QLatin1String(" ?");
                values.append(bound);
            };
            sql += QLatin1Char('(');
            switch (op) {
            case Op::Eq:
                // For {T.Start} = Date(1996,1,1) this writes Start >= ? AND Start < ? with 35065
                // and 35066. Applying a function to the field to cut off its time would give the
                // same rows but keep an ordinary index on it from being used.
                cmp(">=", day);
                sql += QLatin1String(" AND ");
                cmp("<", day + 1);
                break;
            case Op::Ne:
                cmp("<", day);
                sql += QLatin1String(" OR ");
                cmp(">=", day + 1);
                break;
            case Op::Lt:
                cmp("<", day);
                break;
            case Op::Le:
                // "Up to the day" takes in the whole of it, so the bound is the start of the next
                // day and is itself left out.
                cmp("<", day + 1);
                break;
            case Op::Gt:
                cmp(">=", day + 1);
                break;
            case Op::Ge:
                cmp(">=", day);
                break;
            }
            sql += QLatin1Char(')');
            return;
        }
        sql += QLatin1Char('(');
        operandSql(*left, sql, values, n.plain);
        sql += QLatin1Char(' ') + opText(op) + QLatin1Char(' ');
        operandSql(*right, sql, values, n.plain);
        sql += QLatin1Char(')');
        return;
    }
    default:
        operandSql(n, sql, values);
    }
}

// Lists each stored name once, in the order in which the fields first appear from left to right.
void collectFields(const Node& n, QStringList& out)
{
    if (n.kind == Node::Kind::Field && !out.contains(n.text))
        out.append(n.text);
    if (n.a)
        collectFields(*n.a, out);
    if (n.b)
        collectFields(*n.b, out);
}

// Collects the conditions that must hold together for the formula to hold. An "or" or a "not" goes
// in whole and is not looked into. The pointers lead into the tree and are good only while it
// lives.
void conjuncts(const Node& n, QList<const Node*>& out)
{
    if (n.kind == Node::Kind::And) {
        conjuncts(*n.a, out);
        conjuncts(*n.b, out);
    } else {
        out.append(&n);
    }
}

} // namespace

SelectionFormula::SelectionFormula() = default;
SelectionFormula::~SelectionFormula() = default;
// Copies share one tree. That is sound because the tree is not changed after parse() has returned
// it.
SelectionFormula::SelectionFormula(const SelectionFormula&) = default;
SelectionFormula& SelectionFormula::operator=(const SelectionFormula&) = default;

SelectionFormula::Affinity SelectionFormula::affinityOf(const QString& declaredType)
{
    // The order of the tests decides for names that fit more than one: CHARINT is Numeric because
    // INT is looked for first. VARCHAR(20) is Text, and a name that fits none, such as DATETIME,
    // ends up Numeric. SQLite's integer and real affinities are not told apart, as settleKinds()
    // only needs to know whether a text is read as a number.
    const QString t = declaredType.toUpper();
    if (t.contains(QLatin1String("INT")))
        return Affinity::Numeric;
    if (t.contains(QLatin1String("CHAR")) || t.contains(QLatin1String("CLOB")) || t.contains(QLatin1String("TEXT")))
        return Affinity::Text;
    if (t.trimmed().isEmpty() || t.contains(QLatin1String("BLOB")))
        return Affinity::None;
    return Affinity::Numeric;
}

SelectionFormula SelectionFormula::parse(const QString& text, const FieldResolver& resolver, const FieldAffinity& affinity)
{
    SelectionFormula f;
    f.m_text = text;
    // Blank text is not an error: it gives a formula with no condition, which selects every row.
    if (text.trimmed().isEmpty())
        return f;
    std::optional<Failure> failure;
    QList<Token> tokens = Lexer(text).scan(&failure);
    // The parser runs only on a complete scan, as a failed one lacks the End token that peek() and
    // take() rely on. The tree is kept only if parsing succeeded as well, so a formula has either
    // an error or a usable tree.
    if (!failure) {
        Parser p(std::move(tokens), resolver, affinity);
        NodePtr root = p.parse();
        failure = p.m_failure;
        if (!failure)
            f.m_root = root;
    }
    if (failure) {
        f.m_error = failure->message;
        f.m_errorPosition = failure->position;
    }
    return f;
}

SelectionFormula::Sql SelectionFormula::toSql() const
{
    Sql out;
    if (!m_root) {
        // A condition that holds for every row, so a caller can put the result after WHERE or AND
        // without a special case for an empty formula.
        out.condition = QStringLiteral("1");
        return out;
    }
    // The full name is needed: inside the class a plain toSql would find this member function,
    // which takes no arguments.
    tallicor::reports::toSql(*m_root, out.condition, out.values);
    return out;
}

bool SelectionFormula::matches(const RowValue& row) const
{
    // Unknown counts as no match, as it does in a WHERE clause.
    return !m_root || evaluate(*m_root, row) == Tri::True;
}

QStringList SelectionFormula::fields() const
{
    QStringList out;
    if (m_root)
        collectFields(*m_root, out);
    return out;
}

// Finds the span of dates to which the formula holds a field, from the comparisons joined by "and"
// at its top. Those under "or" or "not" are passed over, so the span can be wider than the rows
// that match. The two ends are narrowed independently, and a contradictory formula can give a from
// later than its to.
SelectionFormula::Range SelectionFormula::rangeOf(const QString& field) const
{
    Range r;
    if (!m_root)
        return r;
    QList<const Node*> parts;
    conjuncts(*m_root, parts);
    const auto tighterFrom = [&](Bound b) {
        // Of several lower bounds the latest counts. A day starts at its own number, so days and
        // date-times compare directly here, unlike at the upper end.
        if (!r.from || b.value > r.from->value)
            r.from = b;
    };
    const auto tighterTo = [&](Bound b) {
        // A whole day reaches to the end of that day.
        const auto end = [](const Bound& x) { return x.isDay ? x.value + 1 : x.value; };
        // Compares where the bounds end, not their numbers: a date-time of 35095.5 is tighter than
        // the whole day 35095, which lasts until 35096.
        if (!r.to || end(b) < end(*r.to))
            r.to = b;
    };
    for (const Node* p : parts) {
        if (p->kind != Node::Kind::Compare)
            continue;
        const Node* left = p->a.get();
        const Node* right = p->b.get();
        Op op = p->op;
        // Brings the field to the left, turning the operator with it. If both sides are fields,
        // the right one is still a field afterwards and the comparison is dropped below.
        if (right->kind == Node::Kind::Field) {
            std::swap(left, right);
            op = flipped(op);
        }
        if (left->kind != Node::Kind::Field || left->text.compare(field, Qt::CaseInsensitive) != 0)
            continue;
        // Only Date(...) and DateTime(...) give bounds. A field compared with a plain number such
        // as 35065 adds nothing to the range, though it still filters the rows.
        if (right->kind != Node::Kind::Date && right->kind != Node::Kind::DateTime)
            continue;
        const bool day = right->kind == Node::Kind::Date;
        const double v = right->number;
        switch (op) {
        case Op::Eq:
            tighterFrom({v, day});
            tighterTo({v, day});
            break;
        case Op::Ge:
            tighterFrom({v, day});
            break;
        case Op::Gt:
            // After a whole day means from the start of the next one: > Date(1996,1,1) gives
            // 35066. A date-time bound keeps its own value, and that exact instant stays inside
            // the range although the formula leaves it out.
            tighterFrom({day ? v + 1 : v, day});
            break;
        case Op::Le:
            tighterTo({v, day});
            break;
        case Op::Lt:
            // Before a day means up to the end of the day before it: < Date(1996,2,1), day 35096,
            // gives the whole day 35095, which is 31 January.
            tighterTo({day ? v - 1 : v, day});
            break;
        // Excluding one value leaves both ends of the range where they are.
        case Op::Ne:
            break;
        }
    }
    return r;
}

} // namespace tallicor::reports
