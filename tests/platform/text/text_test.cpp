/*
 * Tests the text helpers: decoding file bytes by mark, then as UTF-8, then as Windows-1252;
 * percent coding and URL text; HTML escaping for markup and for shown names; joining paths;
 * filling placeholders; lenient Base64 decoding with its alphabet-prefix scan; and writing control
 * and format characters visibly. Most tests run a table of inputs against expected outputs and
 * print the failing input.
 */
#include "platform/text/base64.h"
#include "platform/text/controlchars.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"
#include "platform/text/placeholders.h"
#include "platform/text/textcodec.h"
#include "platform/text/urltext.h"

#include <gtest/gtest.h>

using namespace korvale;

namespace {

struct DecodeCase {
    const char* label;
    QByteArray bytes;
    QString expected;
};

class DecodeTextFile : public ::testing::TestWithParam<DecodeCase> {};

// The label is printed on failure because the test names are only indexes.
TEST_P(DecodeTextFile, DecodesByMarkThenUtf8ThenWindows1252) {
    EXPECT_EQ(decodeTextFile(GetParam().bytes), GetParam().expected) << GetParam().label;
}

// In the last case the first two bytes are valid UTF-8 but the lone 0xF6 is not, so the whole text
// falls back to Windows-1252 and those two bytes become two characters.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTextFile,
    ::testing::Values(DecodeCase{"ascii", "a=b", u"a=b"_qs},
                      DecodeCase{"utf8 without mark",
                                 "b\xC3\xB6"
                                 "b",
                                 u"b\u00F6b"_qs},
                      DecodeCase{"utf8 mark dropped",
                                 "\xEF\xBB\xBF"
                                 "b\xC3\xB6"
                                 "b",
                                 u"b\u00F6b"_qs},
                      DecodeCase{"utf16le mark",
                                 QByteArray("\xFF\xFE"
                                            "a\0\xE9\0",
                                            6),
                                 u"a\u00E9"_qs},
                      DecodeCase{"utf16be mark", QByteArray("\xFE\xFF\0a\0\xE9", 6), u"a\u00E9"_qs},
                      // A lone 0xF6 is not UTF-8: the whole text is read in the Windows code page.
                      DecodeCase{"1252 fallback",
                                 "b\xF6"
                                 "b \x80",
                                 u"b\u00F6b \u20AC"_qs},
                      DecodeCase{"1252 beats partial utf8", "\xC3\xB6 \xF6",
                                 u"\u00C3\u00B6 \u00F6"_qs}),
    [](const auto& info) { return std::to_string(info.index); });

// 0x81 keeps its own value while its neighbours become typographic characters; 0xA0, 0xFF and 0x41
// keep their values, as in Latin-1.
TEST(Windows1252, HighControlRangeFollowsTheCodePage) {
    struct {
        unsigned char byte;
        char16_t expected;
    } const cases[] = {{0x80, 0x20AC}, {0x81, 0x0081}, {0x8A, 0x0160}, {0x93, 0x201C},
                       {0x9F, 0x0178}, {0xA0, 0x00A0}, {0xFF, 0x00FF}, {0x41, 0x0041}};
    for (const auto& c : cases) {
        // One byte at a time, so each mapping is checked on its own.
        const char b = static_cast<char>(c.byte);
        EXPECT_EQ(decodeWindows1252(QByteArrayView(&b, 1)), QString(QChar(c.expected)))
            << int(c.byte);
    }
}

TEST(Utf8Check, RejectsOverlongAndTruncatedSequences) {
    EXPECT_TRUE(isValidUtf8("plain"));
    EXPECT_TRUE(isValidUtf8("\xE2\x82\xAC"));
    EXPECT_FALSE(isValidUtf8("\xE2\x82"));
    // C0 AF is an overlong form, and E2 82 lacks its third byte.
    EXPECT_FALSE(isValidUtf8("\xC0\xAF"));
}

}  // namespace

namespace {

TEST(UrlText, PercentCoding) {
    // With true, the slash stays and the space becomes %20; with false, the slash becomes %2F
    // while the tilde stays.
    EXPECT_EQ(korvale::percentEncode("a b&c/\"<x>\xc3\xa9", true), "a%20b%26c/%22%3Cx%3E%C3%A9");
    EXPECT_EQ(korvale::percentEncode("a/b~", false), "a%2Fb~");
    struct Case {
        const char* text;
        const char* kept;   // a short escape stays
        const char* ended;  // a short escape ends the text
    };
    // An escape with non-hex digits such as %zz is always kept, and a plus becomes a space; an
    // escape cut short at the end (%4 or a lone %) is kept by default and dropped with EndsText.
    const Case cases[] = {
        {"a%2Fb%zz%4", "a/b%zz%4", "a/b%zz"},
        {"a+b%20c", "a b c", "a b c"},
        {"100%", "100%", "100"},
        {"%41%4", "A%4", "A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvale::percentDecode(c.text), QByteArray(c.kept)) << c.text;
        EXPECT_EQ(korvale::percentDecode(c.text, korvale::IncompleteEscape::EndsText),
                  QByteArray(c.ended))
            << c.text;
    }
    // The decoded byte E9 alone is not UTF-8, so it reads as Windows-1252 and gives the same text
    // as the UTF-8 form on the next line.
    EXPECT_EQ(korvale::decodeUrlText("caf%E9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(korvale::decodeUrlText("caf%C3%A9"), QString::fromUtf8("caf\xc3\xa9"));
    EXPECT_EQ(korvale::decodeUrlText("plain/path.txt"), "plain/path.txt");
}

TEST(Html, EscapesWhatIsSpecialInTextAndAttributes) {
    EXPECT_EQ(korvale::htmlEscape(QStringLiteral("<a href=\"x\">Tom & Jerry's</a>")),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;");
    EXPECT_EQ(korvale::htmlEscape(QString::fromUtf8("caf\xc3\xa9")), "caf\xc3\xa9");
}

TEST(Paths, JoinHasExactlyOneSlash) {
    EXPECT_EQ(korvale::joinPath(u"/srv/www", u"a.txt"), "/srv/www/a.txt");
    EXPECT_EQ(korvale::joinPath(u"/srv/www/", u"a.txt"), "/srv/www/a.txt");
    // A slash on both sides still gives one, and an empty base gives the name alone.
    EXPECT_EQ(korvale::joinPath(u"/srv/www/", u"/a.txt"), "/srv/www/a.txt");
    EXPECT_EQ(korvale::joinPath(u"", u"a.txt"), "a.txt");
    // A slash is added only when the text lacks one.
    EXPECT_EQ(korvale::withTrailingSlash("/srv"), "/srv/");
    EXPECT_EQ(korvale::withTrailingSlash("/srv/"), "/srv/");
}

TEST(Placeholders, FilledInOnePass) {
    // Host matches in any letter case, Agent only as written.
    const auto valueOf = [](QStringView name) -> std::optional<QString> {
        if (name.compare(u"Host", Qt::CaseInsensitive) == 0) {
            return QStringLiteral("%Agent%%Agent%");  // a value is never expanded again
        }
        if (name == u"Agent") {
            return QStringLiteral("curl");
        }
        return std::nullopt;
    };
    struct Case {
        const char* text;
        const char* filled;
    };
    // When the text between two percents names nothing, the first percent is kept and the second
    // may open a name: "%x%Agent%" gives "%xcurl".
    const Case cases[] = {
        {"%Agent% at %HOST%", "curl at %Agent%%Agent%"},
        {"100% %Agent%", "100% curl"},
        {"%%Agent%%", "%curl%"},
        {"%x%Agent%", "%xcurl"},
        {"no names", "no names"},
        {"%Agent", "%Agent"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(korvale::fillPlaceholders(QString::fromLatin1(c.text), valueOf),
                  QString::fromLatin1(c.filled))
            << c.text;
    }
}

TEST(Base64, SkipsWhatIsOutsideTheAlphabet) {
    struct Case {
        QByteArray text;
        QByteArray bytes;
    };
    // Padding and every other character outside the alphabet are skipped wherever they stand, even
    // a leading =; bits short of a whole byte are dropped, so two characters give one byte, three
    // give two and one gives none.
    const Case cases[] = {
        {"aGVsbG8=", "hello"},
        {"aGVs\r\nbG8", "hello"},
        {"a G V s b G 8 = = =", "hello"},
        {"=aGVsbG8h", "hello!"},
        {"aGVsbG8h\\/", "hello!"},  // a JSON escape's backslash is skipped, so "\/" reads "/"
        {"", ""},
        {"!!!", ""},
        {"QQ", "A"},
        {"QUI", "AB"},
        {"Q", ""},  // six bits make no byte
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeBase64Lenient(c.text), c.bytes) << c.text.toStdString();
    }
    // Every byte value, through both the fast path and the one with skipped characters.
    QByteArray all;
    // 1792 bytes in steps of 37; 37 is odd, so each run of 256 steps covers every byte value.
    for (int i = 0; i < 256 * 7; ++i) {
        all.append(static_cast<char>((i * 37) & 0xff));
    }
    const QByteArray encoded = all.toBase64();
    EXPECT_EQ(decodeBase64Lenient(encoded), all);
    QByteArray broken;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        broken.append(encoded[i]);
        // A space or newline after every fifth character sends the decoder down the path that
        // skips characters.
        if (i % 5 == 0) {
            broken.append(i % 2 ? "\n" : " ");
        }
    }
    EXPECT_EQ(decodeBase64Lenient(broken), all);
}

TEST(Base64, LongTextsDecodeAlikeWhateverStandsInThem) {
    // Long runs take the block-wise path; every character outside the alphabet, at every
    // offset of a block, must be skipped exactly as in short texts.
    QByteArray bytes;
    for (int i = 0; i < 3000; ++i) {
        bytes.append(static_cast<char>((i * 101 + i / 7) & 0xff));
    }
    const QByteArray encoded = bytes.toBase64();
    // Plain round trips first, at lengths from none to all 3000 bytes.
    for (int length : {0, 1, 2, 3, 47, 48, 49, 96, 255, 3000}) {
        const QByteArray part = bytes.first(length);
        EXPECT_EQ(decodeBase64Lenient(part.toBase64()), part) << length;
    }
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        if (alphabet.contains(c)) {
            continue;
        }
        for (qsizetype at : {qsizetype{0}, qsizetype{5}, qsizetype{31}, qsizetype{32},
                             qsizetype{100}, encoded.size() - 40}) {
            QByteArray text = encoded;
            text.insert(at, c);
            ASSERT_EQ(decodeBase64Lenient(text), bytes) << value << " at " << at;
        }
    }
}

TEST(Base64, AlphabetPrefixEndsAtTheFirstCharacterOutsideIt) {
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray text;
    while (text.size() < 600) {
        text += alphabet;
    }
    // Every length, so that each tail after the blocks is gone through.
    for (qsizetype length = 0; length <= 300; ++length) {
        // A text made only of alphabet characters is its own prefix at every length.
        ASSERT_EQ(base64AlphabetPrefix(QByteArrayView(text).first(length)), length);
    }
    // Every character outside the alphabet, at offsets within and between blocks; the prefix
    // ends at the first of two.
    for (int value = 0; value < 256; ++value) {
        const char c = static_cast<char>(value);
        if (alphabet.contains(c)) {
            continue;
        }
        for (const qsizetype at : {0, 1, 31, 32, 100, 127, 128, 129, 255, 300, 599}) {
            QByteArray changed = text;
            changed[at] = c;
            // The second foreign character at 599 never stands before the first, so the prefix
            // ends at `at`; when `at` is 599, both are the same character.
            changed[599] = c;
            ASSERT_EQ(base64AlphabetPrefix(changed), at) << value << " at " << at;
        }
    }
}

TEST(Html, EscapeShownKeepsWhatWasTyped) {
    struct Case {
        QString text;
        QByteArray shown;
    };
    // In a run of spaces the first stays plain and each further one becomes &nbsp;; a tab becomes
    // &nbsp; and a newline gains <BR>. The quote is &#34;, Latin-1 letters take named entities,
    // and others take one numeric reference per code point, even outside the BMP.
    const Case cases[] = {
        {QStringLiteral("holiday.jpg"), "holiday.jpg"},
        {QStringLiteral("a  b   c"), "a &nbsp;b &nbsp;&nbsp;c"},
        {QStringLiteral("a\tb\nc"), "a&nbsp;b\n<BR>c"},
        {QStringLiteral("\"<&'>"), "&#34;&lt;&amp;&#39;&gt;"},
        {QString::fromUtf8("caf\xC3\xA9 \xC2\xA0\xC3\xBF"), "caf&eacute; &nbsp;&yuml;"},
        {QString::fromUtf8("\xE2\x82\xAC\xF0\x9F\x93\xB7"), "&#8364;&#128247;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(htmlEscapeShown(c.text), c.shown) << c.text.toStdString();
    }
}

TEST(ControlCharacters, WrittenVisiblySoALineStaysOneLine) {
    struct Case {
        QString text;
        QString escaped;
    };
    const Case cases[] = {
        {QStringLiteral("alice"), QStringLiteral("alice")},
        {QStringLiteral("a\r\nb"), QStringLiteral("a\\r\\nb")},
        {QStringLiteral("tab\tbell\aesc\x1b"), QStringLiteral("tab\\x09bell\\x07esc\\x1b")},
        {QString(QStringLiteral("nul")) + QChar(u'\0'), QStringLiteral("nul\\x00")},
        {QString(QChar(u'\x7f')) + QChar(u'\x85'), QStringLiteral("\\x7f\\x85")},
        {QString(QChar(u'\u2028')) + QChar(u'\u2029'), QStringLiteral("\\u2028\\u2029")},
        {QStringLiteral("C:\\srv\\caf\u00e9.jpg"), QStringLiteral("C:\\srv\\caf\u00e9.jpg")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.text), c.escaped) << c.escaped.toStdString();
        // hasControlCharacter must be true exactly when escaping changed the text.
        EXPECT_EQ(hasControlCharacter(c.text), c.text != c.escaped) << c.escaped.toStdString();
    }
}

// Format characters cannot turn a line around or hide in it: they are written as their code
// points, outside the Basic Multilingual Plane too. They are no control characters for the
// names that hasControlCharacter() refuses.
TEST(ControlCharacters, FormatCharactersAreWrittenVisibly) {
    struct Case {
        QString text;
        QString escaped;
    };
    // Direction overrides, zero-width characters, isolates and the soft hyphen are written by code
    // point, and outside the BMP with all five hex digits; the emoji and the accented letter stay.
    const Case cases[] = {
        {u"photo\u202Egpj.exe"_qs, QStringLiteral("photo\\u202egpj.exe")},
        {u"a\u200Bb\u200Dc\uFEFF"_qs, QStringLiteral("a\\u200bb\\u200dc\\ufeff")},
        {u"\u2066x\u2069"_qs, QStringLiteral("\\u2066x\\u2069")},
        {u"soft\u00ADhyphen"_qs, QStringLiteral("soft\\xadhyphen")},
        {QString::fromUcs4(U"tag\U000E0041"), QStringLiteral("tag\\ue0041")},
        {QString::fromUcs4(U"camera \U0001F4F7 \u00e9"),
         QString::fromUcs4(U"camera \U0001F4F7 \u00e9")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.text), c.escaped) << c.escaped.toStdString();
    }
    // The zero-width joiner is escaped above yet does not count as a control character.
    EXPECT_FALSE(hasControlCharacter(u"a\u200Db"_qs));
}

}  // namespace
