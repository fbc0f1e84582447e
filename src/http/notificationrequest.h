#pragma once

#include "http/httperrors.h"

#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>

#include <variant>

namespace korvale::http {

struct UploadedFile {
    QString name;
    QString size;  // as the page sent it
};

// What an upload page posts to "/sendemail.kvl" when its files are in: who sends, the user
// folder the files went to, the sender's session id and the files.
struct NotificationRequest {
    QString userName;
    QString userPath;
    QString sessionId;
    QString filesCount;  // as sent; must read as a whole number
    QList<UploadedFile> files;
};

// Why a body is no notification request, in a few words for the client.
struct BadNotification {
    QString reason;
};

// Reads the JSON object: "username", "userpath", "sid", "filescount", and "files", an object
// whose own "files" is the array of {"filename", "filesize"}. Every value is taken as text (a
// string's contents, the literal text of a number, true, false or null); names match exactly,
// and the first of two members of the same name counts. Only the bytes before a first zero
// byte are read.
std::variant<NotificationRequest, BadNotification> parseNotificationRequest(QByteArrayView body);

// "filescount" is no whole number: the request ends without an answer of its own.
class FilesCountError : public HandlerError {
public:
    using HandlerError::HandlerError;
};

// Throws FilesCountError when the text is not a decimal whole number.
int readFilesCount(const QString& text);

// The list that goes into the mail: "Total #<n> files, uploaded on <when>", then for every file
// two blanks, a line break and "<name> (<size> bytes)".
QString filesListText(const QList<UploadedFile>& files, const QString& when);

// The mail's lines: the body setting's lines joined by CR LF (one after the last too), every
// "%FilesList%" (letter case ignored) replaced by the list, split into lines again and one blank
// appended to every line.
QStringList mailBodyLines(const QStringList& bodySetting, const QString& filesList);

}  // namespace korvale::http
