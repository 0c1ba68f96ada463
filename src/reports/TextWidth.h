#pragma once

#include <QString>
#include <QStringView>

// Texts measured as a fixed-pitch line shows them: whole characters (a letter beyond the Basic
// Multilingual Plane is one character, never half of one), combining marks taking no room and
// East Asian wide letters taking two columns.
namespace tallicor::reports::textwidth {

// The code point at i of s, and how many UTF-16 units it takes (1 or 2).
char32_t codePointAt(QStringView s, qsizetype i, int* units);
// The columns one character (a Unicode code point) takes: 0, 1 or 2.
int charWidth(char32_t c);
// True when every character of s takes exactly one column (the common, quick case).
bool isOneColumnEach(QStringView s);
// The columns a text takes.
int width(QStringView s);
// The text cut to at most width columns; a cut text ends in "…", so the cut shows.
QString cut(const QString& s, int width);

} // namespace tallicor::reports::textwidth
