/*
 * Builds, from the locale's own formats, the one format used both to write and to read session
 * date-times. editFields walks a format, copies quoted text and non-letters unchanged, and hands
 * each run of one repeated letter to an edit. dateFormat widens "yy" to "yyyy". timeFormat drops
 * "t" fields, collapses the blanks left behind, and falls back to "HH:mm:ss" when no seconds
 * remain.
 */
#include "accounts/sessiontime.h"

namespace korvale::accounts {

namespace {

constexpr QLatin1StringView kFallbackTime("HH:mm:ss");

// Letters outside single quotes are format fields; this edits only those.
template <typename Edit>
QString editFields(const QString& format, Edit edit) {
    QString out;
    bool quoted = false;
    qsizetype i = 0;
    while (i < format.size()) {
        const QChar c = format[i];
        if (c == u'\'') {
            // The quote is copied and flips the state; an escaped quote "''" flips it twice,
            // leaving it as before.
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (quoted || !c.isLetter()) {
            out += c;
            ++i;
            continue;
        }
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c) {
            ++run;
        }
        out += edit(c, run);
        i += run;
    }
    return out;
}

QString dateFormat(const QLocale& locale) {
    return editFields(locale.dateFormat(QLocale::ShortFormat), [](QChar c, qsizetype run) {
        // Only a run of exactly two is widened: "d/M/yy" becomes "d/M/yyyy", while "yyyy" stays.
        return (c == u'y' && run == 2) ? QStringLiteral("yyyy") : QString(run, c);
    });
}

QString timeFormat(const QLocale& locale) {
    QString format = editFields(locale.timeFormat(QLocale::LongFormat), [](QChar c, qsizetype run) {
        return c == u't' ? QString() : QString(run, c);
    });
    format = format.simplified();
    if (!format.contains(u's')) {
        return kFallbackTime;
    }
    return format;
}

}  // namespace

QString sessionDateTimeFormat(const QLocale& locale) {
    return dateFormat(locale) + u' ' + timeFormat(locale);
}

QString formatSessionDateTime(const QDateTime& when, const QLocale& locale) {
    return locale.toString(when.toLocalTime(), sessionDateTimeFormat(locale));
}

std::optional<QDateTime> parseSessionDateTime(const QString& text, const QLocale& locale) {
    if (text.isEmpty()) {
        return std::nullopt;
    }
    const QDateTime when = locale.toDateTime(text, sessionDateTimeFormat(locale));
    if (!when.isValid()) {
        return std::nullopt;
    }
    return when;
}

}  // namespace korvale::accounts
