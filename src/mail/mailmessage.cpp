/*
 * Builds the bytes of a plain-text mail for SMTP submission. composeMessage writes the header
 * fields through mailDate and headerField, then the body as it is or through quotedPrintable, as
 * isSevenBitText decides. headerField folds short printable ASCII at blanks with foldedAscii; any
 * other text is cut by wordPieces into Base64 encoded words.
 */
#include "mail/mailmessage.h"

#include <QTimeZone>
#include <QUuid>

#include <array>

namespace korvale::mail {

namespace {

constexpr qsizetype kFoldWidth = 78;        // characters a header line should stay within
constexpr qsizetype kMaxLineBytes = 998;    // bytes a line of a message may hold at most
constexpr qsizetype kQpLineWidth = 76;      // characters of a quoted-printable line
// 39 bytes make 13 Base64 groups of 4, so each encoded word is 52 characters plus the 12 of
// "=?UTF-8?B?" and "?=", 64 in all.
constexpr qsizetype kWordSourceBytes = 39;  // UTF-8 bytes in one encoded word: 52 Base64 chars
const QByteArray kCrLf = QByteArrayLiteral("\r\n");

// Indexed by dayOfWeek() - 1 and month() - 1, since Qt counts Monday and January as 1.
constexpr std::array<const char*, 7> kDayNames = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool isPrintableAscii(char16_t c) {
    return c >= 0x20 && c < 0x7f;
}

bool isPrintableAscii(QStringView text) {
    for (const QChar c : text) {
        if (!isPrintableAscii(c.unicode())) {
            return false;
        }
    }
    return true;
}

QByteArray twoDigits(int value) {
    return QByteArray::number(value).rightJustified(2, '0');
}

// Blanks between words are where a header line may be folded.
QByteArray foldedAscii(const QByteArray& field) {
    QByteArray out;
    qsizetype lineStart = 0;
    qsizetype lastBlank = -1;
    QByteArray line;
    for (qsizetype i = 0; i < field.size(); ++i) {
        // A blank at lineStart, the one that opens a continuation line, is not taken as a fold
        // point, so no empty line is ever cut off.
        if (field[i] == ' ' && i > 0 && i - lineStart > 0) {
            lastBlank = i;
        }
        // Folding waits until the line reaches 78 characters and then cuts at the last blank seen;
        // a run of 100 characters without a blank stays on one line.
        if (i - lineStart >= kFoldWidth && lastBlank > lineStart) {
            out += field.mid(lineStart, lastBlank - lineStart) + kCrLf;
            lineStart = lastBlank;  // the blank starts the continuation line
            lastBlank = -1;
        }
    }
    out += field.mid(lineStart);
    return out;
}

// UTF-8 pieces of at most kWordSourceBytes that never split a character.
QList<QByteArray> wordPieces(const QByteArray& utf8) {
    QList<QByteArray> pieces;
    qsizetype start = 0;
    while (start < utf8.size()) {
        qsizetype end = std::min(start + kWordSourceBytes, utf8.size());
        // Steps back over UTF-8 continuation bytes (10xxxxxx): when the byte at offset 39
        // continues a character that starts at 38, the piece ends after 38 bytes and that
        // character opens the next piece.
        while (end < utf8.size() && end > start + 1 &&
               (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) {
            --end;  // do not cut inside a multi-byte character
        }
        pieces.append(utf8.mid(start, end - start));
        start = end;
    }
    return pieces;
}

bool isSevenBitText(const QStringList& lines) {
    for (const QString& line : lines) {
        // Comparing QChars with the byte limit is exact here, since a line that passes holds only
        // ASCII, one byte per character.
        if (line.size() > kMaxLineBytes) {
            return false;
        }
        for (const QChar c : line) {
            if (!isPrintableAscii(c.unicode()) && c != u'\t') {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

QByteArray mailDate(const QDateTime& when) {
    const QDate date = when.date();
    const QTime time = when.time();
    // offsetFromUtc is in seconds: 7200 gives "+0200", and -19800 gives -330 minutes, written
    // "-0530".
    const int offsetMinutes = when.offsetFromUtc() / 60;
    const int absolute = std::abs(offsetMinutes);
    return QByteArray(kDayNames[date.dayOfWeek() - 1]) + ", " + twoDigits(date.day()) + ' ' +
           kMonthNames[date.month() - 1] + ' ' + QByteArray::number(date.year()) + ' ' +
           twoDigits(time.hour()) + ':' + twoDigits(time.minute()) + ':' +
           twoDigits(time.second()) + ' ' + (offsetMinutes < 0 ? '-' : '+') +
           twoDigits(absolute / 60) + twoDigits(absolute % 60);
}

QByteArray headerField(QByteArrayView name, const QString& text) {
    QString oneLine = text;
    oneLine.replace(u'\r', u' ').replace(u'\n', u' ');
    const QByteArray head = name.toByteArray() + ": ";
    // A word too long to fold would break the line limit: encoded words are short.
    if (isPrintableAscii(oneLine) && head.size() + oneLine.size() < kMaxLineBytes) {
        return foldedAscii(head + oneLine.toLatin1());
    }
    // Each further encoded word goes on its own continuation line opened by CR LF and a blank,
    // which keeps every line short whatever the length of the text.
    QByteArray out = head;
    const QList<QByteArray> pieces = wordPieces(oneLine.toUtf8());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        if (i > 0) {
            out += "\r\n ";
        }
        out += "=?UTF-8?B?" + pieces[i].toBase64() + "?=";
    }
    return out;
}

QByteArray quotedPrintable(const QStringList& lines) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const QString& line : lines) {
        const QByteArray bytes = line.toUtf8();
        QByteArray current;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            const bool last = i + 1 == bytes.size();
            // Printable ASCII stands for itself except "=", and so do blank and tab unless they
            // end the line: "a =b " becomes "a =3Db=20".
            const bool literal =
                (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last);
            QByteArray piece;
            if (literal) {
                piece = QByteArray(1, static_cast<char>(c));
            } else {
                piece = QByteArray{"=", 1} + kHex[c >> 4] + kHex[c & 0x0F];
            }
            // A soft break ("=") must fit on the line; the last piece needs no room for one.
            const qsizetype room = last ? kQpLineWidth : kQpLineWidth - 1;
            // A piece that would overflow moves whole to a new line after a soft break, so an
            // escape such as "=C3" is never split.
            if (current.size() + piece.size() > room) {
                out += current + "=\r\n";
                current.clear();
            }
            current += piece;
        }
        out += current + kCrLf;
    }
    return out;
}

bool isPlainAddress(const QString& address) {
    if (address.isEmpty()) {
        return false;
    }
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        if (!isPrintableAscii(u) || u == u' ' || u == u'<' || u == u'>' || u == u',' || u == u'"') {
            return false;
        }
    }
    return true;
}

QByteArray composeMessage(const MailMessage& message) {
    // Decided once for the whole body: a single line that is too long or holds a non-ASCII
    // character sends every line as quoted-printable.
    const bool sevenBit = isSevenBitText(message.bodyLines);
    QByteArray out;
    out += "Date: " + mailDate(message.date) + kCrLf;
    if (!message.from.isEmpty()) {
        out += headerField("From", message.from) + kCrLf;
    }
    out += headerField("To", message.to) + kCrLf;
    out += headerField("Subject", message.subject) + kCrLf;
    // The left side is a fresh random UUID on each call, so composing the same message twice gives
    // two Message-IDs. Without a domain, the right side is "localhost".
    out += "Message-ID: <" + QUuid::createUuid().toByteArray(QUuid::WithoutBraces) + '@' +
           (message.messageIdDomain.isEmpty() ? QByteArray("localhost")
                                              : message.messageIdDomain.toUtf8()) +
           '>' + kCrLf;
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=UTF-8\r\n";
    out += QByteArray("Content-Transfer-Encoding: ") + (sevenBit ? "7bit" : "quoted-printable") +
           kCrLf;
    out += kCrLf;
    if (sevenBit) {
        for (const QString& line : message.bodyLines) {
            // toLatin1 loses nothing here, because isSevenBitText let only printable ASCII and
            // tabs through.
            out += line.toLatin1() + kCrLf;
        }
    } else {
        out += quotedPrintable(message.bodyLines);
    }
    return out;
}

}  // namespace korvale::mail
