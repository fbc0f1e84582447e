#include "library/formrecorder.h"

#include "library/libraryerror.h"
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

}  // namespace

void recordFormData(const QString& fileName, const QString& first, const QString& last,
                    const QString& peer, const QDateTime& when) {
    const QString line = when.toString(QStringLiteral("yyyyMMdd HHmmss ")) + first +
                         QLatin1Char('.') + last + QLatin1Char('@') + peer + QStringLiteral("\r\n");
    // This port's code page is UTF-8, so a file made without the byte-order mark takes UTF-8
    // as well.
    const QByteArray bytes = line.toUtf8();
    const QMutexLocker locker(&recordLock());
    QFile file(fileName);
    const bool existed = file.exists();
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        failed(file);
    }
    if (!existed && file.write(kByteOrderMark.data(), kByteOrderMark.size()) != 3) {
        failed(file);
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        failed(file);
    }
}

QByteArray formRecordedPage(const QString& first, const QString& last, const QString& peer) {
    return "<HTML><HEAD><TITLE>ICS WebServer Form Demo</TITLE></HEAD>\r\n<BODY><H2>Your data has "
           "been recorded:</H2>\r\n<P>" +
           htmlEscapeShown(first) + '.' + htmlEscapeShown(last) + '@' + htmlEscapeShown(peer) +
           "</P><A HREF=\"/form.html\">More data entry</A><BR><A HREF=\"/FormData.html\">View "
           "data file</A><BR><A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>";
}

}  // namespace korvale::library
