/*
 * Renders a folder as one HTML index page held in a byte array. The title comes from the decoded
 * request path, and a parent row is added unless the path is "/". Each entry then gets a table row
 * with an escaped link, a size for anything that is not a folder, and its modification time as an
 * HTTP date.
 */
#include "platform/httpserver/dirlisting.h"

#include "platform/httpserver/httpdate.h"
#include "platform/text/html.h"
#include "platform/text/urltext.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace korvale::httpserver {

QByteArray buildDirListing(const QString& dir, QByteArrayView requestPath) {
    // Links are built as base plus name, so the base must end in "/". Without it, the entry
    // "a.txt" under "/docs" would link to "/docsa.txt".
    QByteArray base = requestPath.toByteArray();
    if (!base.endsWith('/')) {
        base.append('/');
    }
    // The title shows the decoded path. The links keep the raw base as received.
    const QByteArray title = htmlEscape(decodeUrlText(base).toUtf8());
    QByteArray page = "<HTML><HEAD><META charset=\"utf-8\"><TITLE>Index of " + title +
                      "</TITLE></HEAD>\r\n<BODY><H1>Index of " + title + "</H1>\r\n<TABLE>\r\n";
    // At "/" there is no parent row. Elsewhere ".." is appended to the base, so "/docs/" gives the
    // link "/docs/..".
    if (base != "/") {
        page +=
            "<TR><TD><A HREF=\"" + htmlEscape(base) + "..\">..</A></TD><TD></TD><TD></TD></TR>\r\n";
    }
    const QFileInfoList entries =
        QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                                QDir::DirsFirst | QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo& info : entries) {
        const QByteArray name = info.fileName().toUtf8();
        QByteArray link = htmlEscape(base + percentEncode(name, true));
        QByteArray shown = htmlEscape(name);
        QByteArray size;
        // Folders get a trailing "/" on both link and text, and an empty size cell.
        if (info.isDir()) {
            link.append('/');
            shown.append('/');
        } else {
            size = QByteArray::number(info.size());
        }
        page += "<TR><TD><A HREF=\"" + link + "\">" + shown + "</A></TD><TD>" + size + "</TD><TD>" +
                formatHttpDate(info.lastModified().toSecsSinceEpoch()) + "</TD></TR>\r\n";
    }
    page += "</TABLE>\r\n</BODY></HTML>\r\n";
    return page;
}

}  // namespace korvale::httpserver
