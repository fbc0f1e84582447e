/*
 * Round-trips session times through formatSessionDateTime and parseSessionDateTime for several
 * locales, and expects the same moment back to the second. It also pins the exact pattern
 * sessionDateTimeFormat gives for the C, en_US and de_DE locales. Further tests expect
 * milliseconds to be dropped on writing, and texts of other shapes, including impossible dates, to
 * read as no value.
 */
#include "accounts/sessiontime.h"

#include <gtest/gtest.h>

using namespace korvale::accounts;

namespace {

// One locale to test; label becomes the instance name in the test output.
struct LocaleCase {
    const char* label;
    QLocale locale;
    QString expectedFormat;  // empty: not checked
};

class SessionTimeRoundTrip : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(SessionTimeRoundTrip, ReadsBackToTheSecond) {
    const QLocale& locale = GetParam().locale;
    // Locales whose pattern depends on the machine's locale data only take part in the round trip.
    if (!GetParam().expectedFormat.isEmpty()) {
        EXPECT_EQ(sessionDateTimeFormat(locale), GetParam().expectedFormat);
    }
    const QDateTime moments[] = {
        QDateTime(QDate(2024, 12, 1), QTime(12, 3, 59)),
        QDateTime(QDate(2024, 2, 29), QTime(0, 0, 0)),
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59)),  // a two-digit year would read 2099
        QDateTime(QDate(2087, 7, 4), QTime(13, 0, 1)),
    };
    for (const QDateTime& when : moments) {
        const QString text = formatSessionDateTime(when, locale);
        const auto back = parseSessionDateTime(text, locale);
        ASSERT_TRUE(back.has_value()) << text.toStdString();
        // Compared as whole date-times, so a day, month or year shifted by the locale's pattern
        // fails here, not just the time.
        EXPECT_EQ(*back, when) << text.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Locales, SessionTimeRoundTrip,
    ::testing::Values(LocaleCase{"C", QLocale::c(), "d MMM yyyy HH:mm:ss"},
                      LocaleCase{"system", QLocale::system(), ""},
                      LocaleCase{"en_US", QLocale(QLocale::English, QLocale::UnitedStates),
                                 "M/d/yyyy h:mm:ss AP"},
                      LocaleCase{"de_DE", QLocale(QLocale::German, QLocale::Germany),
                                 "dd.MM.yyyy HH:mm:ss"},
                      LocaleCase{"en_GB", QLocale(QLocale::English, QLocale::UnitedKingdom), ""},
                      LocaleCase{"fr_FR", QLocale(QLocale::French, QLocale::France), ""},
                      LocaleCase{"ja_JP", QLocale(QLocale::Japanese, QLocale::Japan), ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SessionTime, DropsMillisecondsWhenWritten) {
    // The 999 ms must be cut, not rounded: rounding would give 12:04:00 instead of 12:03:59.
    const QDateTime when(QDate(2024, 12, 1), QTime(12, 3, 59, 999));
    const auto back = parseSessionDateTime(formatSessionDateTime(when, QLocale::c()), QLocale::c());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->time(), QTime(12, 3, 59));
}

TEST(SessionTime, OtherFormsAreUnreadable) {
    const QLocale c = QLocale::c();
    // An empty text, a word, the ISO form, a two-digit year, a date without a time, and a day
    // February never has.
    for (const char* text : {"", "never", "2024-12-01T12:00:00", "12/1/24 12:00:00 PM",
                             "1 Dec 2024", "31 Feb 2024 12:00:00"}) {
        EXPECT_FALSE(parseSessionDateTime(text, c).has_value()) << text;
    }
}

}  // namespace
