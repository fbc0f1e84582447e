#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// How Booleans and lists of lines are kept as single text values in an ini file.
namespace korvale::formstorage {

// Booleans are written TRUE or FALSE; read ignoring letter case as TRUE, YES or Y and FALSE,
// NO or N. Any other word reads as nothing, so the caller keeps what it had.
QString encodeBoolean(bool on);
std::optional<bool> decodeBoolean(const QString& text);

// Lines are one value: a JSON array of strings (["line 1","","line 3"]), which keeps empty
// lines, blanks at either end, quotes and backslashes, and tells no lines from one empty line.
// A value that is not such an array is taken as a single line.
QString encodeLines(const QStringList& lines);
QStringList decodeLines(const QString& value);

}  // namespace korvale::formstorage
