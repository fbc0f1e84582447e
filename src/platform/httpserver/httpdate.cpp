/*
 * Formats and parses HTTP dates. formatHttpDate builds the GMT form from gmtime_r fields and the
 * day and month tables. httpDateNow keeps one formatted string per thread and formats it again
 * only when the second changes. parseHttpDate splits the text into words at spaces, commas and
 * hyphens, recognises each word by its shape rather than its position, and passes the fields to
 * daysFromCivil to get seconds since the epoch.
 */
#include "platform/httpserver/httpdate.h"

#include <algorithm>
#include <ctime>

namespace korvale::httpserver {

namespace {

// The day table is indexed by tm_wday (0 is Sunday), and the month table by tm_mon (0 is January).
// The month table also serves the parser's name lookup.
constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
qint64 daysFromCivil(qint64 y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the previous year and the
    // leap day comes last. For example, 1970-01-01 gives y 1969, era 4, yoe 369, doy 306 and doe
    // 135080; then 4*146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Negative years round down to the earlier 400-year era.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<qint64>(doe) - 719468;
}

// This writes two digits for values 0 to 99, padding with a leading zero; for example, 7 becomes
// 07.
void append2(QByteArray& out, int v) {
    out.append(static_cast<char>('0' + v / 10)).append(static_cast<char>('0' + v % 10));
}

bool allDigits(QByteArrayView t) {
    // An empty view does not count as all digits.
    return !t.isEmpty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// For example, 0 gives "Thu, 01 Jan 1970 00:00:00 GMT".
QByteArray formatHttpDate(qint64 secs) {
    const time_t t = static_cast<time_t>(secs);
    struct tm tm {};
    gmtime_r(&t, &tm);
    QByteArray out;
    // 29 is the length of the form when the year has four digits.
    out.reserve(29);
    out.append(kDays[tm.tm_wday]).append(", ");
    append2(out, tm.tm_mday);
    out.append(' ').append(kMonths[tm.tm_mon]).append(' ');
    out.append(QByteArray::number(tm.tm_year + 1900)).append(' ');
    append2(out, tm.tm_hour);
    out.append(':');
    append2(out, tm.tm_min);
    out.append(':');
    append2(out, tm.tm_sec);
    out.append(" GMT");
    return out;
}

QByteArray httpDateNow() {
    // Each thread keeps its own copy and reuses it without locking. Within one second, every call
    // on a thread returns the same text.
    thread_local qint64 cachedSecond = -1;
    thread_local QByteArray cached;
    const qint64 now = static_cast<qint64>(std::time(nullptr));
    if (now != cachedSecond) {
        cached = formatHttpDate(now);
        cachedSecond = now;
    }
    return cached;
}

bool parseHttpDate(QByteArrayView text, qint64& secs) {
    const qsizetype semicolon = text.indexOf(';');  // "; length=..." of old browsers
    if (semicolon >= 0) {
        text = text.first(semicolon);
    }
    int day = -1, month = -1, hour = -1, minute = -1, second = -1;
    qint64 year = -1;
    qsizetype i = 0;
    while (i < text.size()) {
        // Spaces, commas and hyphens all separate words, so "Sunday, 06-Nov-94 08:49:37 GMT"
        // yields the words Sunday, 06, Nov, 94, 08:49:37 and GMT.
        while (i < text.size() && (text[i] == ' ' || text[i] == ',' || text[i] == '-')) {
            ++i;
        }
        qsizetype end = i;
        while (end < text.size() && text[end] != ' ' && text[end] != ',' && text[end] != '-') {
            ++end;
        }
        const QByteArrayView word = text.sliced(i, end - i);
        i = end;
        if (word.isEmpty()) {
            continue;
        }
        // A time must be exactly hh:mm:ss with digits in each field. A later time word overwrites
        // an earlier one.
        if (word.size() == 8 && word[2] == ':' && word[5] == ':') {
            if (!allDigits(word.sliced(0, 2)) || !allDigits(word.sliced(3, 2)) ||
                !allDigits(word.sliced(6, 2))) {
                return false;
            }
            hour = word.sliced(0, 2).toInt();
            minute = word.sliced(3, 2).toInt();
            second = word.sliced(6, 2).toInt();
        } else if (allDigits(word)) {
            // A number longer than four digits rejects the whole text.
            if (word.size() > 4) {
                return false;
            }
            // The first number of one or two digits becomes the day, and the next number becomes
            // the year; a further number rejects the text. In "Sun Nov  6 08:49:37 1994", 6 is the
            // day and 1994 the year.
            if (day < 0 && word.size() <= 2) {
                day = word.toInt();
                continue;
            }
            if (year < 0) {
                year = word.toInt();
                if (word.size() == 2) {
                    // For two-digit years, 70 to 99 mean 19xx and 00 to 69 mean 20xx, so 94 gives
                    // 1994 and 05 gives 2005.
                    year += year < 70 ? 2000 : 1900;
                }
            } else {
                return false;
            }
        } else if (word.size() == 3) {
            // A three-letter word that matches a month name, in any case, sets the month. Other
            // words, such as Sun, GMT or Sunday, match nothing and are skipped.
            for (int m = 0; m < 12; ++m) {
                if (word.compare(kMonths[m], Qt::CaseInsensitive) == 0) {
                    month = m;
                }
            }
        }
    }
    // A field that never appeared is still -1 and fails here; minute and second need no lower
    // bound, because a time word sets all three time fields at once. Second 60 is accepted, and
    // the day is not checked against the month's length.
    if (day < 1 || day > 31 || month < 0 || year < 1970 || hour < 0 || hour > 23 || minute > 59 ||
        second > 60) {
        return false;
    }
    // The fields are read as UTC. For example, 06 Nov 1994 08:49:37 gives 784111777.
    secs =
        daysFromCivil(year, static_cast<unsigned>(month + 1), static_cast<unsigned>(day)) * 86400 +
        hour * 3600 + minute * 60 + second;
    return true;
}

}  // namespace korvale::httpserver
