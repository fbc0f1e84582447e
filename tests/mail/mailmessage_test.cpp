// The message as it goes into the SMTP DATA: header fields, line ends, body encodings.
#include "mail/mailmessage.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <gtest/gtest.h>

using namespace korvale::mail;

namespace {

// All ASCII, with trailing blanks, an empty line and a line starting with a dot, dated at a +02:00
// offset.
MailMessage plainMessage() {
    MailMessage m;
    m.from = QStringLiteral("mailer@example.test");
    m.to = QStringLiteral("bob@example.test");
    m.subject = QStringLiteral("New files");
    m.bodyLines = {QStringLiteral("Hello "), QString(), QStringLiteral(".dot "),
                   QStringLiteral("Files:  ")};
    // QTimeZone(7200) is a fixed offset of 7200 seconds, two hours east of UTC.
    m.date = QDateTime(QDate(2025, 7, 1), QTime(14, 3, 9), QTimeZone(7200));
    m.messageIdDomain = QStringLiteral("example.test");
    return m;
}

QByteArray headerOf(const QByteArray& message) {
    // Keeps the last header line's CR LF and drops the blank line that ends the header.
    return message.left(message.indexOf("\r\n\r\n") + 2);
}

QByteArray bodyOf(const QByteArray& message) {
    // Skips the CR LF CR LF that separates header from body.
    return message.mid(message.indexOf("\r\n\r\n") + 4);
}

// Every line break is CR LF and no line is longer than `limit` bytes.
void expectLines(const QByteArray& text, qsizetype limit) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
        if (text[i] == '\r') {
            ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // Splitting on LF leaves each line's CR at its end, so the CR is left out of the length.
    for (const QByteArray& line : text.split('\n')) {
        EXPECT_LE(line.size() - (line.endsWith('\r') ? 1 : 0), limit) << line.toStdString();
    }
}

}  // namespace

TEST(MailMessage, PlainTextGoesAsSevenBitWithItsLinesAsTheyAre) {
    const QByteArray message = composeMessage(plainMessage());
    expectLines(message, 78);
    const QByteArray header = headerOf(message);
    EXPECT_TRUE(header.startsWith("Date: Tue, 01 Jul 2025 14:03:09 +0200\r\n"));
    EXPECT_TRUE(header.contains("\r\nFrom: mailer@example.test\r\n"));
    EXPECT_TRUE(header.contains("\r\nTo: bob@example.test\r\n"));
    EXPECT_TRUE(header.contains("\r\nSubject: New files\r\n"));
    EXPECT_TRUE(header.contains("\r\nMIME-Version: 1.0\r\n"));
    EXPECT_TRUE(header.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
    EXPECT_TRUE(header.contains("\r\nContent-Transfer-Encoding: 7bit\r\n"));
    // The ID is 36 hex digits and dashes before the @ and the messageIdDomain.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("\r\nMessage-ID: <[0-9a-f-]{36}@example\\.test>\r\n"))
            .match(QString::fromLatin1(header))
            .hasMatch())
        << header.toStdString();
    // The SMTP client doubles a leading dot on the wire; the message keeps it single.
    EXPECT_EQ(bodyOf(message), QByteArray("Hello \r\n\r\n.dot \r\nFiles:  \r\n"));
}

TEST(MailMessage, EachMessageHasItsOwnIdAndNoSenderMeansNoFromField) {
    MailMessage m = plainMessage();
    m.from.clear();
    const QByteArray first = composeMessage(m);
    const QByteArray second = composeMessage(m);
    EXPECT_FALSE(first.contains("\r\nFrom:"));
    const auto id = [](const QByteArray& message) {
        const qsizetype at = message.indexOf("Message-ID:");
        return message.mid(at, message.indexOf("\r\n", at) - at);
    };
    // Two messages composed from the same input must get different IDs.
    EXPECT_NE(id(first), id(second));
}

TEST(MailMessage, TextThatIsNotSevenBitGoesQuotedPrintable) {
    MailMessage m = plainMessage();
    // The é makes the body not seven-bit, the 200 x's need soft breaks, and '=' must be escaped.
    m.bodyLines = {QStringLiteral("caf\u00e9 "), QString(200, u'x'), QStringLiteral("a=b")};
    const QByteArray message = composeMessage(m);
    expectLines(message, 78);
    EXPECT_TRUE(message.contains("\r\nContent-Transfer-Encoding: quoted-printable\r\n"));
    // The first line's trailing blank is encoded as =20.
    EXPECT_TRUE(bodyOf(message).startsWith("caf=C3=A9=20\r\n"));
    EXPECT_TRUE(bodyOf(message).endsWith("\r\na=3Db\r\n"));
}

TEST(MailMessage, QuotedPrintableLines) {
    struct Case {
        QStringList lines;
        QByteArray encoded;
    };
    // Encoded lines are at most 76 characters, so 76 a's stay whole while 77 break after 75 plus
    // the soft-break '='. Trailing blanks and tabs are escaped. In the last row, 74 a's plus the
    // six-character escape of ü would pass 76.
    const Case cases[] = {
        {{QStringLiteral("plain")}, "plain\r\n"},
        {{QStringLiteral("end blank ")}, "end blank=20\r\n"},
        {{QStringLiteral("tab\t")}, "tab=09\r\n"},
        {{QStringLiteral("1=1")}, "1=3D1\r\n"},
        {{QStringLiteral("\u00fc")}, "=C3=BC\r\n"},
        {{QString(), QStringLiteral(".")}, "\r\n.\r\n"},
        {{QString(76, u'a')}, QByteArray(76, 'a') + "\r\n"},
        {{QString(77, u'a')}, QByteArray(75, 'a') + "=\r\naa\r\n"},
        // An escape is never cut by a soft break.
        {{QString(74, u'a') + QStringLiteral("\u00fc")}, QByteArray(74, 'a') + "=\r\n=C3=BC\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(quotedPrintable(c.lines), c.encoded) << c.lines.join(u'|').toStdString();
    }
}

TEST(MailMessage, HeaderFieldsAreFoldedOrEncodedAndNeverSplit) {
    // Plain text stays as it is.
    EXPECT_EQ(headerField("Subject", QStringLiteral("Korvale: new files")),
              QByteArray("Subject: Korvale: new files"));
    // A line break cannot start a field of its own.
    EXPECT_EQ(headerField("Subject", QStringLiteral("a\r\nBcc: x@y")),
              QByteArray("Subject: a  Bcc: x@y"));

    // Long text is folded at blanks; unfolding gives it back.
    QString longText;
    // Thirty words make a subject too long for one 78-byte line.
    for (int i = 0; i < 30; ++i) {
        longText += QStringLiteral("word%1 ").arg(i);
    }
    longText = longText.trimmed();
    const QByteArray folded = headerField("Subject", longText);
    expectLines(folded, 78);
    EXPECT_GT(folded.count("\r\n"), 1);
    // Folding only inserts CR LF before an existing blank, so removing every CR LF restores the
    // field.
    EXPECT_EQ(QByteArray(folded).replace("\r\n", ""), "Subject: " + longText.toLatin1());

    // Text beyond ASCII goes as UTF-8 encoded words that decode to it.
    const QString text = QStringLiteral("Neue Dateien f\u00fcr dich \U0001F4F7 ") + longText;
    // The emoji is a four-byte UTF-8 character that a badly split word would cut.
    const QByteArray encoded = headerField("Subject", text);
    expectLines(encoded, 78);
    ASSERT_TRUE(encoded.startsWith("Subject: =?UTF-8?B?"));
    QByteArray decoded;
    const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?([A-Za-z0-9+/=]+)\\?="));
    auto it = word.globalMatch(QString::fromLatin1(encoded));
    int words = 0;
    while (it.hasNext()) {
        const QByteArray piece = QByteArray::fromBase64(it.next().captured(1).toLatin1());
        // Each word holds whole characters.
        EXPECT_TRUE(QString::fromUtf8(piece).toUtf8() == piece);
        decoded += piece;
        ++words;
    }
    // More than one word shows the text was split across encoded words.
    EXPECT_GT(words, 1);
    EXPECT_EQ(QString::fromUtf8(decoded), text);
}

TEST(MailMessage, DatesUseEnglishNamesAndTheOffset) {
    struct Case {
        QDateTime when;
        QByteArray text;
    };
    // -(3 * 3600 + 30 * 60) is three and a half hours west, written -0330. The leap day checks the
    // weekday of 29 Feb 2000.
    const Case cases[] = {
        {QDateTime(QDate(2025, 7, 1), QTime(14, 3, 9), QTimeZone(7200)),
         "Tue, 01 Jul 2025 14:03:09 +0200"},
        {QDateTime(QDate(2024, 12, 29), QTime(0, 0, 5), QTimeZone(-(3 * 3600 + 30 * 60))),
         "Sun, 29 Dec 2024 00:00:05 -0330"},
        {QDateTime(QDate(2000, 2, 29), QTime(23, 59, 59), QTimeZone::utc()),
         "Tue, 29 Feb 2000 23:59:59 +0000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mailDate(c.when), c.text);
    }
}

TEST(MailMessage, PlainAddresses) {
    struct Case {
        const char* address;
        bool plain;
    };
    // Only a bare address passes, including "bob" without a domain. Empty, blanks, angle brackets,
    // comma lists, CR LF, quotes and non-ASCII are refused.
    const Case cases[] = {
        {"bob@example.test", true}, {"bob", true},        {"", false},
        {"bob @x", false},          {"<bob@x>", false},   {"a@x,b@y", false},
        {"bob@x\r\nDATA", false},   {"\"a b\"@x", false}, {"b\u00f6b@x", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isPlainAddress(QString::fromUtf8(c.address)), c.plain) << c.address;
    }
}
