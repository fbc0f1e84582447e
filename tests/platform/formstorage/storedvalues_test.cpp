/*
 * Tests the text forms of stored values. Booleans are written TRUE or FALSE and read from
 * true/false, yes/no or y/n in any case, with nullopt for anything else. Line lists are written as
 * a compact JSON array of strings and must read back exactly. Any value that is not such an array
 * reads as one line holding the text.
 */
#include "platform/formstorage/storedvalues.h"

#include <gtest/gtest.h>

#include <optional>

using namespace korvale::formstorage;

namespace {

TEST(StoredBoolean, IsWrittenTrueOrFalse) {
    struct {
        bool on;
        const char* expected;
    } const cases[] = {{true, "TRUE"}, {false, "FALSE"}};
    for (const auto& c : cases) {
        EXPECT_EQ(encodeBoolean(c.on), c.expected) << c.on;
    }
}

// Digits, "on", a word with extra characters such as "TRUEX", and the empty text all give nullopt
// rather than false.
TEST(StoredBoolean, WordsAreReadIgnoringCase) {
    struct {
        const char* text;
        std::optional<bool> expected;
    } const cases[] = {
        {"TRUE", true},
        {"true", true},
        {"yes", true},
        {"Yes", true},
        {"Y", true},
        {"y", true},
        {"FALSE", false},
        {"false", false},
        {"No", false},
        {"NO", false},
        {"N", false},
        {"n", false},
        {"1", std::nullopt},
        {"0", std::nullopt},
        {"on", std::nullopt},
        {"maybe", std::nullopt},
        {"TRUEX", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeBoolean(QString::fromUtf8(c.text)), c.expected) << c.text;
    }
}

// Compact JSON with no blanks between elements; quotes and backslashes inside a line are escaped,
// and blanks inside a line are kept.
TEST(StoredLines, AreWrittenAsAJsonArrayOfStrings) {
    struct {
        QStringList lines;
        const char* expected;
    } const cases[] = {
        {{}, "[]"},
        {{""}, "[\"\"]"},
        {{"", ""}, "[\"\",\"\"]"},
        {{"a", "b"}, "[\"a\",\"b\"]"},
        {{" a \"q\" \\ "}, "[\" a \\\"q\\\" \\\\ \"]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeLines(c.lines), c.expected) << c.expected;
    }
}

// "[\"x\"]" is included so a line that looks like an encoded array is still kept as one plain line
// after the round trip.
TEST(StoredLines, RoundTripExactly) {
    const QList<QStringList> cases = {
        {},
        {""},
        {"", ""},
        {"", "middle", ""},
        {"Korvale auto generated message.", "", "Please login https://example.org/ "},
        {"  indented, \"quoted\", back\\slash  "},
        {u"b\u00F6b \t tab"_qs},
        {"[\"x\"]"},
        {"a\r\nb"},
        {"%FilesList%"},
    };
    for (const QStringList& lines : cases) {
        EXPECT_EQ(decodeLines(encodeLines(lines)), lines) << lines.join('|').toStdString();
    }
}

// Unclosed arrays, objects, JSON strings and numbers are taken literally. The empty text gives one
// empty line, not an empty list; the empty list is written "[]".
TEST(StoredLines, AValueThatIsNotAnArrayIsOneLine) {
    const char* const cases[] = {
        "written by hand", "", " ", "[\"unclosed\"", "{\"a\":\"b\"}", "\"quoted\"", "42",
    };
    for (const char* value : cases) {
        EXPECT_EQ(decodeLines(QString::fromUtf8(value)), QStringList{QString::fromUtf8(value)})
            << value;
    }
}

}  // namespace
