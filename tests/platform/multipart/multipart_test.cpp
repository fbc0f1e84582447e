/*
 * Tests MultipartBody::decode on form bodies and resolveCharacterReferences on the text of file
 * names. Decoding yields the parts in order, each with its name, file name, content type and exact
 * data; part() finds one by name in any letter case. Bodies without a boundary line or a header
 * end give no result, while a body missing its closing boundary still yields its data.
 */
#include "platform/multipart/multipartbody.h"

#include <gtest/gtest.h>

using korvale::multipart::MultipartBody;
using korvale::multipart::resolveCharacterReferences;

namespace {

// The file part's data holds CRLF and a line that starts with dashes but is not the boundary, and
// its file name holds character references that decoding resolves.
const QByteArray kBody = QByteArrayLiteral(
    "------WebKitFormBoundaryX\r\n"
    "Content-Disposition: form-data; name=\"note\"\r\n"
    "\r\n"
    "two\r\nlines\r\n"
    "------WebKitFormBoundaryX\r\n"
    "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\Users\\x\\caf&#233; &amp; "
    "tea.jpg\"\r\n"
    "Content-Type: image/jpeg\r\n"
    "\r\n"
    "\xFF\xD8\x00\r\n--almost a boundary\r\n\xFF\xD9"
    "\r\n------WebKitFormBoundaryX--\r\n");

}  // namespace

TEST(Multipart, PartsByNameWithFileNamesAndExactData) {
    const auto body = MultipartBody::decode(kBody);
    ASSERT_TRUE(body);
    ASSERT_EQ(body->parts().size(), 2);
    EXPECT_EQ(body->parts()[0].data, "two\r\nlines");
    const auto* file = body->part(u"File");  // letter case ignored
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->fileName, QString::fromUtf8("C:\\Users\\x\\caf\xC3\xA9 & tea.jpg"));
    EXPECT_EQ(file->contentType, "image/jpeg");
    // The length 28 is passed because the data holds a zero byte, which would end a plain C string
    // early.
    EXPECT_EQ(file->data, QByteArray("\xFF\xD8\x00\r\n--almost a boundary\r\n\xFF\xD9", 28));
    EXPECT_EQ(body->part(u"missing"), nullptr);
}

TEST(Multipart, FileNamesInWindows1252AndFirstOfRepeatedParts) {
    // The name is unquoted and the file name byte is not UTF-8, so it reads as Windows-1252;
    // part() returns the first of the two parts named File.
    const QByteArray body =
        "--b\r\nContent-Disposition: form-data; name=File; filename=\"caf\xE9.jpg\"\r\n\r\nA\r\n"
        "--b\r\nContent-Disposition: form-data; name=\"File\"; filename=\"second.jpg\"\r\n\r\nB\r\n"
        "--b--\r\n";
    const auto decoded = MultipartBody::decode(body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->part(u"file")->fileName, QString::fromUtf8("caf\xC3\xA9.jpg"));
    EXPECT_EQ(decoded->part(u"file")->data, "A");
}

TEST(Multipart, BrokenBodies) {
    EXPECT_FALSE(MultipartBody::decode(""));
    EXPECT_FALSE(MultipartBody::decode("no boundary line"));
    // A header line with no blank line after it gives no body.
    EXPECT_FALSE(MultipartBody::decode("--b\r\nContent-Disposition: form-data"));
    // Without the closing boundary the data runs to the end.
    const auto cut =
        MultipartBody::decode("--b\r\nContent-Disposition: form-data; name=a\r\n\r\nxyz");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->part(u"a")->data, "xyz");
}

TEST(Multipart, CharacterReferences) {
    struct Case {
        const char* text;
        const char* resolved;
    };
    // References to no usable character (zero, a lone surrogate, an unknown name, a number too
    // large) stay as written, and so does a bare ampersand.
    const Case cases[] = {
        {"a&#66;c", "aBc"},
        {"&#x263A;", "\xE2\x98\xBA"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"AT&T", "AT&T"},
        {"&#0;", "&#0;"},
        {"&#xD800;", "&#xD800;"},
        {"&unknown;", "&unknown;"},
        {"&#12345678901;", "&#12345678901;"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(resolveCharacterReferences(QString::fromUtf8(c.text)),
                  QString::fromUtf8(c.resolved))
            << c.text;
    }
}
