#include "library/formrecorder.h"

#include "library/libraryerror.h"
#include "platform/text/controlchars.h"
#include "platform/text/html.h"

#include <QFile>
#include <QMutex>

namespace korvale::library {

namespace {

constexpr QByteArrayView kByteOrderMark = "\xEF\xBB\xBF";

QMutex& recordLock() {
    static QMutex lock;
    return lock;
}

[[noreturn]] void failed(const QFile& file) {
    throw LibraryError(
        QStringLiteral("Unable to record into %1: %2").arg(file.fileName(), file.errorString()));
}

// A value on one line: CR and LF become blanks, and every other control or format character
// (ESC, NUL, NEL, a bidirectional override) is written escaped, so that a record shows what was
// posted and cannot make a reader's terminal or editor show something else.
QString oneLine(QString value) {
    value.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return escapeControlCharacters(value);
}

// "<file>.1" becomes ".2" and so on, the oldest kept one is dropped, and the file becomes ".1".
void moveAside(const QString& fileName) {
    const auto kept = [&fileName](int n) {
        return fileName + QLatin1Char('.') + QString::number(n);
    };
    QFile::remove(kept(kKeptFormRecordFiles));
    for (int n = kKeptFormRecordFiles - 1; n >= 1; --n) {
        QFile::rename(kept(n), kept(n + 1));
    }
    if (!QFile::rename(fileName, kept(1))) {
        QFile::remove(fileName);  // started afresh all the same: the size holds
    }
}

}  // namespace

void recordFormData(const QString& fileName, const QString& first, const QString& last,
                    const QString& peer, const QDateTime& when, qint64 maxBytes) {
    const QString line = when.toString(QStringLiteral("yyyyMMdd HHmmss ")) + oneLine(first) +
                         QLatin1Char('.') + oneLine(last) + QLatin1Char('@') + oneLine(peer) +
                         QStringLiteral("\r\n");
    // This port's code page is UTF-8, so a file made without the byte-order mark takes UTF-8
    // as well.
    const QByteArray bytes = line.toUtf8();
    if (kByteOrderMark.size() + bytes.size() > maxBytes) {
        throw LibraryError(QStringLiteral("A record of %1 bytes is larger than %2 may grow")
                               .arg(bytes.size())
                               .arg(fileName));
    }
    const QMutexLocker locker(&recordLock());
    QFile file(fileName);
    if (file.exists() && file.size() > kByteOrderMark.size() &&
        file.size() + bytes.size() > maxBytes) {
        moveAside(fileName);
    }
    const bool existed = file.exists();
    // Records name whoever posted them: owner-only, a file made by an earlier version too.
    const QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnly)) {
        failed(file);
    }
    file.setPermissions(ownerOnly);
    if (!existed && file.write(kByteOrderMark.data(), kByteOrderMark.size()) != 3) {
        failed(file);
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failed(file);
    }
}

QByteArray formRecordedPage(const QString& first, const QString& last, const QString& peer) {
    // The site's style and a way back to its start, around the page's own text.
    return "<!DOCTYPE html>\r\n<HTML lang=\"en\"><HEAD><TITLE>ICS WebServer Form Demo</TITLE>"
           "<meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
           "initial-scale=1\"><link rel=\"stylesheet\" href=\"/demo.css\"></HEAD>\r\n<BODY><MAIN>"
           "<H1>The form</H1><H2>Your data has been recorded:</H2>\r\n<P>" +
           htmlEscapeShown(first) + '.' + htmlEscapeShown(last) + '@' + htmlEscapeShown(peer) +
           "</P><A HREF=\"/form.html\">More data entry</A><BR><A HREF=\"/FormData.html\">View "
           "data file</A><BR><A HREF=\"/demo.html\">Back to demo menu</A><BR>"
           "<A HREF=\"/\">Back to the start page</A><BR></MAIN></BODY></HTML>";
}

}  // namespace korvale::library
