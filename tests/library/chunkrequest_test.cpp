/*
 * Checks parseChunkRequest and parseRawChunkRequest. Each turns an upload chunk into a
 * ChunkRequest: either a JSON body carrying a Base64 "data" string, or a query string plus a raw
 * body. Malformed input must throw LibraryError. A chunk lacking "filename" or "data" is still
 * returned, with `missing` set, so that checkComplete refuses it only later. Other cases cover
 * parsing with spare capacity, the separator limit counted three interchangeable ways by
 * countValueSeparators, and large bodies whose long Base64 string is read apart from the other
 * members.
 */
#include "library/chunkrequest.h"
#include "library/libraryerror.h"
#include "platform/text/base64.h"

#include <QBuffer>

#include <gtest/gtest.h>

using korvale::library::ChunkRequest;
using korvale::library::countValueSeparators;
using korvale::library::LibraryError;
using korvale::library::parseChunkRequest;
using korvale::library::SeparatorCounting;

namespace {

// Builds a well-formed JSON chunk. `number` and `size` are spliced in raw, so a caller decides
// whether they are JSON numbers or quoted strings. `extra` lands after "data", just before the
// closing brace, so repeated or further members can be appended.
QByteArray chunk(const QByteArray& number, const QByteArray& size, const QByteArray& extra = {}) {
    return "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":" + number +
           ",\"sid\":\"S-1\",\"filesize\":" + size +
           ",\"filename\":\"beach.png\",\"data\":\"aGVs\\nbG8=\"" + extra + "}";
}

}  // namespace

// Every member except chunknumber is a JSON string here, yet the quoted filesize "5" still reads
// as the integer 5.
TEST(ChunkRequest, ReadsEveryMemberAsText) {
    const ChunkRequest request = parseChunkRequest(chunk("3", "\"5\""));
    EXPECT_EQ(request.userName, "anna");
    EXPECT_EQ(request.userPath, "anna");
    EXPECT_EQ(request.sessionId, "S-1");
    EXPECT_EQ(request.fileName, "beach.png");
    EXPECT_EQ(request.chunkNumber, 3);
    EXPECT_EQ(request.fileSize, 5);
    EXPECT_EQ(request.decodedData(), "hello");  // the escaped line break is skipped
}

// The size decoding would give, for every length's padding and with characters the decoder skips.
TEST(ChunkRequest, DecodedSizeIsWhatDecodingGives) {
    // The five lengths cover every Base64 remainder: 0 and 3 bytes need no padding, 1 and 4 bytes
    // end in "==", and 2 bytes ends in "=".
    for (const QByteArray& data :
         {QByteArray(), QByteArray("a"), QByteArray("ab"), QByteArray("abc"), QByteArray("abcd")}) {
        // Each gap (none, a JSON-escaped line break, a literal blank) goes into the middle of the
        // encoding, and decodedSize must discount it just as decoding does.
        for (const QByteArray& gap : {QByteArray(), QByteArray("\\n"), QByteArray(" ")}) {
            QByteArray encoded = data.toBase64();
            // For the empty input the encoding is empty, so the gap becomes the whole string.
            encoded.insert(encoded.size() / 2, gap);
            const ChunkRequest request = parseChunkRequest(
                "{\"username\":\"a\",\"userpath\":\"a\",\"chunknumber\":0,\"sid\":\"s\","
                "\"filesize\":1,\"filename\":\"f\",\"data\":\"" +
                encoded + "\"}");
            EXPECT_EQ(request.decodedSize(), data.size()) << encoded.toStdString();
            EXPECT_EQ(request.decodedData(), data) << encoded.toStdString();
        }
    }
    EXPECT_EQ(parseChunkRequest(chunk("0", "5")).decodedSize(), 5);  // "hello", an escape within
}

TEST(ChunkRequest, NumbersAndStringsAlikeAndSixtyFourBitSizes) {
    EXPECT_EQ(parseChunkRequest(chunk("\"3\"", "1")).chunkNumber,
              parseChunkRequest(chunk("3", "1")).chunkNumber);
    // 5368709120 exceeds the 4294967296 values of 32 bits, so fileSize must hold a 64-bit integer.
    EXPECT_EQ(parseChunkRequest(chunk("0", "5368709120")).fileSize, 5368709120LL);
}

TEST(ChunkRequest, FirstOfRepeatedNamesCounts) {
    // The extra members follow "data", so a second filename and sid appear later in the body and
    // must be ignored.
    const ChunkRequest request =
        parseChunkRequest(chunk("0", "1", ",\"filename\":\"other.jpg\",\"sid\":\"S-2\""));
    EXPECT_EQ(request.fileName, "beach.png");
    EXPECT_EQ(request.sessionId, "S-1");
}

TEST(ChunkRequest, ParsesInPlaceWithSpareCapacity) {
    QByteArray body = chunk("1", "2");
    const qsizetype size = body.size();
    // The reserve leaves at least 128 bytes of capacity past the body; the parser gets a view of
    // the body alone plus the count of bytes beyond it.
    body.reserve(size + 128);
    EXPECT_EQ(
        parseChunkRequest(QByteArrayView(body.constData(), size), body.capacity() - size).fileName,
        "beach.png");
}

TEST(ChunkRequest, RefusesWhatIsNotAChunk) {
    // Each body must throw: empty, not JSON, a top-level array, a fractional, non-numeric or
    // object chunknumber, a partly numeric or worded filesize, a negative filesize as number or
    // string, a body lacking "username", and a body cut short by its final brace.
    const QByteArray bad[] = {
        "",
        "not json",
        "[1,2]",
        chunk("1.5", "2"),
        chunk("x", "2"),
        chunk("1", "\"12ab\""),
        chunk("0", "-1"),
        chunk("0", "\"-5\""),
        chunk("0", "\"ten\""),
        chunk("{}", "2"),
        "{\"userpath\":\"anna\",\"chunknumber\":0,\"sid\":\"s\",\"filesize\":1,\"filename\":\"f\","
        "\"data\":\"\"}",
        chunk("1", "2").chopped(1),
    };
    for (const QByteArray& body : bad) {
        EXPECT_THROW(parseChunkRequest(body), LibraryError) << body.toStdString();
    }
}

// Without "filename" or "data" the chunk is read, so its session can be checked first; only
// then is it refused.
TEST(ChunkRequest, MissingNameOrDataIsRefusedAfterReading) {
    // The head stops after filesize without a closing brace, so each case supplies its own tail.
    const QByteArray head =
        "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,\"sid\":\"s\",\"filesize\":"
        "1";
    // When both are absent, "filename" is the one named. A 4096-character filename must not be
    // taken for the data string.
    const struct {
        QByteArray body;
        QString missing;
    } cases[] = {
        {head + "}", "filename"},
        {head + ",\"data\":\"YQ==\"}", "filename"},
        {head + ",\"filename\":\"f\"}", "data"},
        {head + ",\"filename\":\"" + QByteArray(4096, 'f') + "\"}", "data"},
        {head + ",\"filename\":\"f\",\"data\":\"YQ==\"}", ""},
    };
    for (const auto& c : cases) {
        // Parsing never throws for these cases; the session is already readable, and refusal comes
        // only from checkComplete.
        const ChunkRequest request = parseChunkRequest(c.body);
        EXPECT_EQ(request.sessionId, "s");
        EXPECT_EQ(request.missing, c.missing) << c.body.left(120).toStdString();
        if (c.missing.isEmpty()) {
            EXPECT_NO_THROW(request.checkComplete());
        } else {
            EXPECT_THROW(request.checkComplete(), LibraryError);
        }
    }
}

TEST(ChunkRequest, LargeBodiesAreOneLongStringNotMillionsOfValues) {
    // Megabytes of data in one string are fine, with escapes or without.
    const QByteArray data(3 << 20, 'A');
    // 3 << 20 is 3145728 'A's, which divides into 786432 groups of four and gives 2359296 bytes.
    // The escaped "\/" adds one leftover character.
    const QByteArray large =
        "{\"username\":\"a\",\"userpath\":\"a\",\"chunknumber\":0,"
        "\"sid\":\"s\",\"filesize\":1,\"filename\":\"f\",\"data\":\"" +
        data + "\\/\"}";
    EXPECT_EQ(parseChunkRequest(large).decodedData().size(),
              (3 << 20) / 4 * 3);  // a lone "/" is no byte
    // A body of two million tiny values is refused before it is indexed.
    QByteArray dense = "[";
    // The array holds 1000001 commas plus a bracket, all separators, far beyond the 65536 allowed.
    for (int i = 0; i < 1000000; ++i) {
        dense += "1,";
    }
    dense += "1]";
    EXPECT_THROW(parseChunkRequest(dense), LibraryError);
}

TEST(ChunkRequest, SeparatorLimitCountsEveryKindAtEveryPosition) {
    // 65536 separators (of any kind, anywhere, blanks between Base64 characters included) are
    // allowed in a large body, one more is not.
    const QByteArray head =
        "{\"username\" :\t\"a\",\r\n\"userpath\":\"a\",\"chunknumber\":0,"
        "\"sid\":\"s\",\"filesize\":1,\"filename\":\"f\",\"data\":\"";
    const QByteArray tail = "\"}";
    // Counts the same nine characters as the parser's limit: opening brackets and braces, comma,
    // colon, quote and the four blanks. Closing brackets and braces are not among them.
    const auto separators = [](const QByteArray& text) {
        qsizetype count = 0;
        for (const char c : text) {
            count += QByteArray("[{,:\" \t\r\n").contains(c) ? 1 : 0;
        }
        return count;
    };
    const qsizetype fixed = separators(head) + separators(tail);
    for (const qsizetype extra : {qsizetype{0}, qsizetype{1}}) {
        // Chooses the number of blanks so that the whole body holds exactly 65536 separators, or
        // 65537 when `extra` is 1.
        const qsizetype blanks = 65536 - fixed + extra;
        QByteArray data;
        data.reserve(2 << 20);
        for (qsizetype i = 0; i < blanks; ++i) {
            data += "AAA ";  // the blanks fall at every offset of a 16-byte block
        }
        // Pads data to 2 MiB with 'A', so the body is large while no further separators are added.
        data += QByteArray((2 << 20) - data.size(), 'A');
        const QByteArray body = head + data + tail;
        // Guards the arithmetic, so the throw or no-throw below really sits at the boundary.
        ASSERT_EQ(separators(body), 65536 + extra);
        if (extra == 0) {
            EXPECT_NO_THROW(parseChunkRequest(body));
        } else {
            EXPECT_THROW(parseChunkRequest(body), LibraryError);
        }
    }
}

TEST(ChunkRequest, SeparatorsCountTheSameEveryWay) {
    // Every byte value at every offset of a 32-byte block, among letters: the nine separators
    // count once each time.
    QByteArray text;
    // 32 offsets times 256 values give 8192 blocks, 262144 bytes. Each of the nine separator
    // values lands once at each offset, hence 9 * 32 = 288.
    for (int offset = 0; offset < 32; ++offset) {
        for (int value = 0; value < 256; ++value) {
            QByteArray block(32, 'A');
            block[offset] = static_cast<char>(value);
            text += block;
        }
    }
    EXPECT_EQ(countValueSeparators(text, SeparatorCounting::OneByOne), 9 * 32);
    // Lengths that leave tails after the vectors.
    for (const qsizetype length : {text.size(), text.size() - 1, qsizetype{47}, qsizetype{31}}) {
        const QByteArrayView part = QByteArrayView(text).last(length);
        const qsizetype oneByOne = countValueSeparators(part, SeparatorCounting::OneByOne);
        EXPECT_EQ(countValueSeparators(part, SeparatorCounting::SixteenAtATime), oneByOne);
        EXPECT_EQ(countValueSeparators(part, SeparatorCounting::Fastest), oneByOne);
    }
}

TEST(ChunkRequest, WritesDataInPiecesAsOneDecoding) {
    // Groups of four characters straddle the writer's piece boundaries (blanks shift them by
    // one to three), with and without escapes in the string.
    QByteArray bytes;
    for (int i = 0; i < 700000; ++i) {
        // A varied byte pattern, so misplaced or dropped bytes show up in the comparison.
        bytes.append(static_cast<char>((i * 131 + i / 3) & 0xff));
    }
    const QByteArray encoded = bytes.toBase64();
    for (const QByteArray& gap :
         {QByteArray(), QByteArray(" "), QByteArray("\\n"), QByteArray("  \\r\\n")}) {
        QByteArray data;
        // Every 1001 characters a gap is inserted; 1001 leaves a remainder of 1 modulo 4, so the
        // gaps drift across positions inside the four-character groups.
        for (qsizetype at = 0; at < encoded.size(); at += 1001) {
            data += encoded.mid(at, 1001) + gap;
        }
        const QByteArray body =
            "{\"username\":\"a\",\"userpath\":\"a\",\"chunknumber\":0,"
            "\"sid\":\"s\",\"filesize\":1,\"filename\":\"f\",\"data\":\"" +
            data + "\"}";
        const ChunkRequest request = parseChunkRequest(body);
        QBuffer written;
        written.open(QIODevice::WriteOnly);
        // The streamed write, the whole decoding and the computed size must all agree with the
        // original bytes for every gap.
        ASSERT_TRUE(request.writeDecodedData(written));
        EXPECT_EQ(written.data(), bytes) << gap.toStdString();
        EXPECT_EQ(request.decodedData(), bytes) << gap.toStdString();
        EXPECT_EQ(request.decodedSize(), bytes.size()) << gap.toStdString();
    }
}

TEST(ChunkRequest, LargeBodiesReadAlikeWhereverTheirLongStringsStand) {
    // A large body's long Base64 string is read apart from its other members; whatever stands
    // around it, in it or before it, the members must come out as the body says.
    QByteArray bytes;
    for (int i = 0; i < 1200001; ++i) {
        bytes.append(static_cast<char>((i * 37 + i / 5) & 0xff));
    }
    // 1200001 bytes leave a remainder of 1 modulo 3, which is why the encoding ends in "=="; its
    // 1600004 characters make each body exceed 1 MiB.
    const QByteArray encoded = bytes.toBase64();  // ends in "=="
    ASSERT_TRUE(encoded.endsWith("=="));
    // Splitting mid-encoding lets escapes be placed inside the long string.
    const QByteArray half1 = encoded.first(encoded.size() / 2);
    const QByteArray half2 = encoded.sliced(encoded.size() / 2);
    const QByteArray members =
        "\"username\":\"a\",\"userpath\":\"a\",\"chunknumber\":0,"
        "\"sid\":\"s\",\"filesize\":1,\"filename\":\"f\"";
    // 300 'F's are valid Base64 text, so a name, session or key made of them looks like data and
    // must not be read as such.
    const QByteArray longName(300, 'F');
    struct Case {
        const char* what;
        QByteArray body;
        QByteArray data;  // decoded
        QByteArray fileName = "f";
        QByteArray sessionId = "s";
    };
    const Case cases[] = {
        {"data last", "{" + members + ",\"data\":\"" + encoded + "\"}", bytes},
        {"data first, blanks around", "{ \"data\" : \"" + encoded + "\" ,\n" + members + " }",
         bytes},
        {"a long Base64 name before data",
         "{\"filename\":\"" + longName + "\"," + members + ",\"data\":\"" + encoded + "\"}", bytes,
         longName},
        {"a long Base64 session before data",
         "{\"sid\":\"" + longName + "\"," + members + ",\"data\":\"" + encoded + "\"}", bytes, "f",
         longName},
        {"a long Base64 key before data",
         "{\"" + longName + "\":1," + members + ",\"data\":\"" + encoded + "\"}", bytes},
        {"a short data before the long one",
         "{" + members + ",\"data\":\"aGVsbG8=\",\"data\":\"" + encoded + "\"}", "hello"},
        {"the long data before a short one",
         "{" + members + ",\"data\":\"" + encoded + "\",\"data\":\"aGVsbG8=\"}", bytes},
        {"an escaped line break inside",
         "{" + members + ",\"data\":\"" + half1 + "\\n" + half2 + "\"}", bytes},
        {"an escaped quote opening a long session",
         "{\"sid\":\"\\\"" + longName + "\"," + members + ",\"data\":\"\\\"" + encoded + "\"}",
         bytes, "f", "\"" + longName},
        {"an escaped quote opening the data", "{" + members + ",\"data\":\"\\\"" + encoded + "\"}",
         bytes},
        {"an escaped letter inside",
         "{" + members + ",\"data\":\"" + half1 + "\\u0041" + half2 + "\"}",
         korvale::decodeBase64Lenient(half1 + "A" + half2)},
    };
    for (const Case& c : cases) {
        ASSERT_GT(c.body.size(), 1 << 20) << c.what;
        const ChunkRequest request = parseChunkRequest(c.body);
        EXPECT_EQ(request.decodedData(), c.data) << c.what;
        EXPECT_EQ(request.fileName, QString::fromUtf8(c.fileName)) << c.what;
        EXPECT_EQ(request.sessionId, QString::fromUtf8(c.sessionId)) << c.what;
        EXPECT_EQ(request.userName, "a") << c.what;
        EXPECT_EQ(request.chunkNumber, 0) << c.what;
    }
    // A long string that is not a string value of "data", or a body that ends after it, is
    // refused as a whole body would be.
    const QByteArray refused[] = {
        "{" + members + ",\"data\":[\"" + encoded + "\"]}",
        "{" + members + ",\"data\":\"" + encoded + "\"",
        "{\"data\":\"" + encoded + "\"}",
    };
    for (const QByteArray& body : refused) {
        EXPECT_THROW(parseChunkRequest(body), LibraryError) << body.last(20).toStdString();
    }
}

// A raw chunk: the members come from the query, percent-decoded and matched like form fields;
// the body is the data as it is, written whole and never decoded.
TEST(RawChunkRequest, ReadsTheQueryAndKeepsTheBodyAsItIs) {
    // The explicit length keeps the embedded NUL. The '=', quote, braces and "%41" must all
    // survive untouched, because the raw body is never decoded.
    const QByteArray body("\0=\"{}%41", 8);
    // "UserName=anna" comes before "username=other", and userName is "anna": names match
    // regardless of letter case, and the first occurrence counts. %2F gives "/", and %C3%A9 gives
    // "é" as UTF-8.
    const ChunkRequest request = korvale::library::parseRawChunkRequest(
        "UserName=anna&userpath=anna%2Fholiday&chunknumber=2&sid=S-1&filesize=99"
        "&filename=beach%20%C3%A9t%C3%A9.png&offset=16&ifexists=ask&username=other",
        body);
    EXPECT_EQ(request.userName, "anna");
    EXPECT_EQ(request.userPath, "anna/holiday");
    EXPECT_EQ(request.fileName, QStringLiteral("beach \u00e9t\u00e9.png"));
    EXPECT_EQ(request.chunkNumber, 2);
    EXPECT_EQ(request.fileSize, 99);
    EXPECT_EQ(request.offset, 16);
    EXPECT_TRUE(request.askIfExists);
    EXPECT_EQ(request.decodedSize(), body.size());
    EXPECT_EQ(request.decodedData(), body);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    EXPECT_TRUE(request.writeDecodedData(out));
    EXPECT_EQ(out.data(), body);
    EXPECT_TRUE(request.missing.isEmpty());
}

TEST(RawChunkRequest, IsRefusedAsTheJsonFormIs) {
    // Each case expects either the exact refusal text after "Bad upload chunk: ", or an empty
    // refusal together with the expected `missing` name.
    const QByteArray whole = "username=a&userpath=a&chunknumber=0&sid=s&filesize=4&filename=f";
    struct Case {
        QByteArray query;
        const char* refusal;  // empty: read, with `missing` set
        const char* missing;
    };
    const Case cases[] = {
        {"userpath=a&chunknumber=0&sid=s&filesize=4&filename=f", "\"username\" is missing", ""},
        {"username=a&userpath=a&chunknumber=0&sid=s&filename=f", "\"filesize\" is missing", ""},
        {"username=a&userpath=a&chunknumber=x&sid=s&filesize=4&filename=f",
         "\"chunknumber\" is not a decimal integer", ""},
        {whole + "&offset=-1", "\"offset\" is negative", ""},
        {"username=a&userpath=a&chunknumber=0&sid=s&filesize=-4&filename=f",
         "\"filesize\" is negative", ""},
        {"username=a&userpath=a&chunknumber=0&sid=s&filesize=4", "", "filename"},
        {whole, "", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.query.toStdString());
        try {
            const ChunkRequest request = korvale::library::parseRawChunkRequest(test.query, "data");
            // Reaching this line while a refusal was expected fails here; an unexpected throw
            // fails through the message comparison in the handler.
            EXPECT_STREQ(test.refusal, "");
            EXPECT_EQ(request.missing, QLatin1StringView(test.missing));
        } catch (const LibraryError& error) {
            EXPECT_EQ(std::string(error.what()), std::string("Bad upload chunk: ") + test.refusal);
        }
    }
}
