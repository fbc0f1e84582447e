#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

#include <optional>

namespace korvale::accounts {

// Date and time in the session file: the locale's short date format, one blank, its long time
// format, to the second. Two changes make the text read back exactly: a two-digit year is
// written with four digits (so no century is guessed), and a time-zone name is left out (Qt
// cannot read every zone abbreviation back). The time is local time.
QString sessionDateTimeFormat(const QLocale& locale);
QString formatSessionDateTime(const QDateTime& when, const QLocale& locale);
// Nothing when the text is empty or not in that format.
std::optional<QDateTime> parseSessionDateTime(const QString& text, const QLocale& locale);

}  // namespace korvale::accounts
