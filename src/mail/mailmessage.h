#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace korvale::mail {

// One plain-text mail as it is submitted.
struct MailMessage {
    QString from;  // empty: the message names no sender
    QString to;
    QString subject;
    QStringList bodyLines;  // each line as it is to arrive, blanks at its end included
    QDateTime date;
    QString messageIdDomain;  // the right-hand side of the Message-ID
};

// The message as the DATA of an SMTP transaction: header fields (Date, From, To, Subject,
// Message-ID and the MIME fields), an empty line, the body; every line ends in CR LF and no line
// is longer than 998 bytes. A subject that is not plain printable ASCII goes as UTF-8 encoded
// words; a body that is not 7-bit text in short lines goes as UTF-8 quoted-printable, which
// keeps the blanks at the ends of lines. A line that starts with "." is left as it is: the SMTP
// client doubles it on the wire.
QByteArray composeMessage(const MailMessage& message);

// "Tue, 01 Jul 2025 14:03:09 +0200": the date-time form of mail headers, with English names
// whatever the locale.
QByteArray mailDate(const QDateTime& when);

// A header field "Name: text", folded into lines that stay within 78 characters where blanks
// allow; text that is not printable ASCII becomes UTF-8 encoded words. Line breaks inside the
// text become blanks, so the text can never start another field.
QByteArray headerField(QByteArrayView name, const QString& text);

// Quoted-printable lines (RFC 2045) of UTF-8 text lines: each ends in CR LF, none is longer than
// 76 characters, and blanks at a line's end are encoded.
QByteArray quotedPrintable(const QStringList& lines);

// An address that can go into an SMTP command and a header field as it is: not empty, printable
// ASCII without blanks, angle brackets, commas or quotes.
bool isPlainAddress(const QString& address);

}  // namespace korvale::mail
