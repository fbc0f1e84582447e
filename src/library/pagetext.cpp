/*
 * Builds the HTML text that gallery pages start with, and the link, size and time text of each
 * gallery row. The page head is assembled once and cached. The two-argument pageHead copies it and
 * splices in links to the site's own style sheet and script when those files exist. The row
 * helpers are plain functions with no shared state.
 */
#include "library/pagetext.h"
#include "platform/text/html.h"
#include "platform/text/urltext.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <array>

namespace korvale::library {

namespace {

// The service has no public web site of its own, so the share-preview addresses stay empty.
constexpr char kPublicSiteUrl[] = "";
constexpr char kPublicLogoJpgUrl[] = "";
constexpr char kPublicLogoPngUrl[] = "";

// Each step of sizeText divides by this, so the units are binary: kb is 1024 bytes.
constexpr qint64 kUnit = 1024;

// The lines are joined with CRLF, none before the first or after the last. The final line leaves
// the greeting heading open for the caller.
QByteArray buildPageHead() {
    const std::array<QByteArray, 15> lines = {
        QByteArray("<HTML><HEAD><meta http-equiv=\"content-type\" content=\"text/html; "
                   "charset=UTF-8\"><title>Morvanta Visuals Cloud</title>"),
        QByteArray("<meta property=\"og:image:width\" content=\"256\" />"),
        QByteArray("<meta property=\"og:image:height\" content=\"256\" />"),
        QByteArray("<meta property=\"og:image\" content=\"") + kPublicLogoJpgUrl + "\" />",
        QByteArray("<meta property=\"og:url\" content=\"") + kPublicSiteUrl + "\" />",
        QByteArray("<meta property=\"og:site_name\" content=\"Korvale\" />"),
        QByteArray("<meta property=\"og:title\" content=\"Morvanta Visuals Cloud\" />"),
        QByteArray("<meta property=\"og:description\" content=\"Morvanta Visuals Cloud\" />"),
        QByteArray("<meta property=\"og:type\" content=\"website\" />"),
        QByteArray("<meta property=\"og:updated_time\" content=\"1740432930\" />"),
        QByteArray("<META name=\"description\" content=\"Morvanta Visuals Cloud\">"),
        QByteArray("<META name=\"keywords\" content=\"Morvanta, visuals, 3d rendering, 3d, 2d, "
                   "rendering, cloud\">"),
        QByteArray("<META HTTP-EQUIV=\"PRAGMA\" CONTENT=\"NO-CACHE\"><META HTTP-EQUIV=\"EXPIRES\" "
                   "CONTENT=\"Mon, 22 Jul 2002 11:12:01 GMT\"><link rel=\"image_src\" href=\"") +
            kPublicLogoPngUrl + "\" />",
        QByteArray("<meta name=\"viewport\" id=\"viewport\" content=\"width=device-width, "
                   "initial-scale=1.0\" /><TITLE>Morvanta Visuals Cloud Images</TITLE><style>h6 "
                   "{ margin-top: 2px; } </style></HEAD>"),
        QByteArray("<BODY><H2>Welcome, "),
    };
    QByteArray head;
    for (const QByteArray& line : lines) {
        if (!head.isEmpty()) {
            head += "\r\n";
        }
        head += line;
    }
    return head;
}

}  // namespace

// A function-local static is built on the first call, and the language makes that first build
// thread-safe. Callers get a reference to the one shared copy.
const QByteArray& pageHead() {
    static const QByteArray kHead = buildPageHead();
    return kHead;
}

QByteArray pageHead(const QString& documentFolder, const QString& cloudName) {
    // An empty documentFolder skips the disk lookup entirely. Only a regular file counts, so a
    // folder that happens to have the style or script name does not.
    const auto exists = [&documentFolder](const char* name) {
        return !documentFolder.isEmpty() &&
               QFileInfo(QDir(documentFolder).filePath(QLatin1String(name))).isFile();
    };
    QByteArray links;
    if (exists(kSiteStyleName)) {
        links += "<link rel=\"stylesheet\" href=\"/";
        links += kSiteStyleName;
        links += "\">";
    }
    if (exists(kSiteScriptName)) {
        // The cloud-name meta is written only together with the script.
        if (!cloudName.isEmpty()) {
            links += "<meta name=\"korvale-cloud\" content=\"";
            appendHtmlEscaped(links, cloudName.toUtf8());
            links += "\">";
        }
        links += "<script defer src=\"/";
        links += kSiteScriptName;
        links += "\"></script>";
    }
    // A copy, so the cached head is never altered by insert below.
    QByteArray head = pageHead();
    if (!links.isEmpty()) {
        // The built head always holds "</HEAD>" once, at the end of its viewport line. The links
        // therefore land inside the head, after every meta tag.
        head.insert(head.indexOf("</HEAD>"), links);
    }
    return head;
}

QByteArray urlEncoded(const QString& text) {
    return percentEncode(text.toUtf8(), false);
}

// Each step truncates rather than rounds. For example, 2,000,000 bytes gives k = 1953, which is
// over 1024, so m = 1 and the result is "1mb".
QByteArray sizeText(qint64 bytes) {
    const qint64 k = bytes / kUnit;
    if (k <= kUnit) {
        return QByteArray::number(k) + "kb";
    }
    const qint64 m = k / kUnit;
    if (m <= kUnit) {
        return QByteArray::number(m) + "mb";
    }
    return QByteArray::number(m / kUnit) + "gb";
}

QByteArray timeText(const QDateTime& time) {
    // Digits written directly: this runs once per gallery row.
    const QDateTime local = time.timeSpec() == Qt::LocalTime ? time : time.toLocalTime();
    const QDate date = local.date();
    const QTime clock = local.time();
    // The separators already sit in the template, and put only overwrites the digit fields.
    char text[] = "0000-00-00 00:00:00.000";
    const auto put = [&text](int at, int value, int digits) {
        // Digits are written from the last one backward, so the value 7 in two places becomes
        // "07".
        for (int i = at + digits - 1; i >= at; --i, value /= 10) {
            text[i] = char('0' + value % 10);
        }
    };
    // The year is clamped so it always fits its four places.
    put(0, qBound(0, date.year(), 9999), 4);
    put(5, date.month(), 2);
    put(8, date.day(), 2);
    put(11, clock.hour(), 2);
    put(14, clock.minute(), 2);
    put(17, clock.second(), 2);
    put(20, clock.msec(), 3);
    // sizeof counts the terminating NUL, which is left out, giving 23 characters.
    return QByteArray(text, sizeof(text) - 1);
}

}  // namespace korvale::library
