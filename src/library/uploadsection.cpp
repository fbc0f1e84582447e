/*
 * Builds the upload part of a gallery page. It reads the upload form template, turns every line
 * end into CR LF and fills in the session, user name and path placeholders. For an administrator
 * it also adds a paged list of the document folder's sub-folders. buildUploadSection decides from
 * the role and the folder what is shown, and it calls buildFoldersList only for an administrator.
 * Each template read goes through decodeTemplate and then fillUploadTemplate.
 */
#include "library/uploadsection.h"

#include "library/galleryfiles.h"
#include "library/libraryerror.h"
#include "library/pagetext.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"
#include "platform/text/textcodec.h"

#include <QFile>

#include <algorithm>

namespace korvale::library {

namespace {

constexpr char kLineEnd[] = "\r\n";

// A LibraryError from reading reaches the caller, and buildUploadSection decides whether to catch
// it.
QString readTemplate(const QString& fileName) {
    return decodeTemplate(readWholeFile(fileName));
}

}  // namespace

QString decodeTemplate(const QByteArray& bytes) {
    const QString decoded = decodeTextFile(bytes);
    QString text;
    // Extra room is reserved because every lone CR or LF grows into two characters.
    text.reserve(decoded.size() + decoded.size() / 16);
    qsizetype lineStart = 0;
    const qsizetype size = decoded.size();
    // Each line is copied and followed by CR LF: "a\rb\n\nc" gives "a\r\nb\r\n\r\nc\r\n".
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = decoded.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            continue;
        }
        text += QStringView(decoded).sliced(lineStart, i - lineStart);
        text += QLatin1String(kLineEnd);
        // A CR directly followed by LF is one line end. Skipping the LF keeps it from making an
        // empty extra line.
        if (c == QLatin1Char('\r') && i + 1 < size && decoded.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        lineStart = i + 1;
    }
    // A last line without an ending still gets CR LF. Text that already ends in a line end adds
    // nothing here, and empty input gives empty text.
    if (lineStart < size) {
        text += QStringView(decoded).sliced(lineStart);
        text += QLatin1String(kLineEnd);
    }
    return text;
}

QByteArray fillUploadTemplate(const QString& templateText, const QString& sessionId,
                              const QString& userName, const QString& userPath) {
    const std::array<std::pair<QLatin1String, QByteArray>, 3> values = {{
        {QLatin1String(kSessionIdPlaceholder), htmlEscape(sessionId)},
        {QLatin1String(kUserNamePlaceholder), htmlEscape(userName)},
        {QLatin1String(kUserPathPlaceholder), htmlEscape(userPath)},
    }};
    const QStringView text(templateText);
    QByteArray out;
    out.reserve(text.size() + 256);
    qsizetype copied = 0;
    qsizetype at = 0;
    // On a match, the text since the last copy goes out first, then the escaped value. The scan
    // then continues after the placeholder, so the value is never scanned for placeholders again.
    while ((at = text.indexOf(QLatin1Char('%'), at)) >= 0) {
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            // Placeholders match case-sensitively, so "%SessionId%" is left as it is.
            if (text.sliced(at).startsWith(placeholder)) {
                out += text.sliced(copied, at - copied).toUtf8();
                out += value;
                at += placeholder.size();
                copied = at;
                replaced = true;
                break;
            }
        }
        // A '%' that starts no placeholder stays in the text, and the scan moves one character on,
        // so "100%" and "%sessionid" without its closing '%' pass through unchanged.
        if (!replaced) {
            ++at;
        }
    }
    out += text.sliced(copied).toUtf8();
    return out;
}

QByteArray buildUploadSection(const GalleryRequest& request, const QString& folder) {
    // Case is ignored, so a user "Ann" gets the form on the folder "ann".
    const bool ownFolder = folder.compare(request.userName, Qt::CaseInsensitive) == 0;
    if (!request.isAdmin && !ownFolder) {
        return {};
    }
    const QString formFile =
        withTrailingSlash(request.templateFolder) + QLatin1String(kUploadTemplateName);
    // A user's read failure is caught and reported through uploadFormMissing. The administrator's
    // read below is not wrapped, so its LibraryError goes on to the caller.
    if (!request.isAdmin) {
        // A user's page is whole without the form: it still shows the pictures.
        QString form;
        try {
            form = readTemplate(formFile);
        } catch (const LibraryError& error) {
            if (request.uploadFormMissing) {
                request.uploadFormMissing(QString::fromUtf8(error.what()));
            }
            return {};
        }
        QByteArray section = fillUploadTemplate(form, request.sessionId, request.userName, folder);
        section += "<BR>";
        return section;
    }
    const QString form = readTemplate(formFile);
    QByteArray section = "<P>List of Users:</P>";
    section += buildFoldersList(request);
    section += "<BR>";
    section += fillUploadTemplate(form, request.sessionId, request.userName, folder);
    section += "<BR>";
    return section;
}

QByteArray buildFoldersList(const GalleryRequest& request) {
    if (!isExistingFolder(request.documentFolder)) {
        return kNoUsersHint;  // so there is no user folder either
    }
    QStringList names = subFolderNames(request.documentFolder);
    // all_of is true on an empty list too, so a document folder with no sub-folders also counts as
    // nobody else.
    const bool nobodyElse = std::all_of(names.cbegin(), names.cend(), [&](const QString& name) {
        return name.compare(request.userName, Qt::CaseInsensitive) == 0;
    });
    sortFolderNames(names);
    const qsizetype pageSize = galleryPageSize(request.pageSize);
    // The page count rounds up and is at least one: 25 names with a page size of 10 give 3 pages,
    // and 0 names give 1.
    const qsizetype pages = std::max<qsizetype>(1, (names.size() + pageSize - 1) / pageSize);
    // A requested page out of range is pulled in, so page 0 shows page 1 and page 99 of 3 shows
    // page 3.
    const qsizetype page = std::clamp<qsizetype>(request.folderListPage, 1, pages);
    const QByteArray links =
        pagerLinks(pageLinkHead(request, QString(), "folders"), page, pages, "Folders");

    // Every folder link carries the session and user name, so the gallery it opens stays in the
    // same session.
    const QByteArray linkTail =
        "&sid=" + urlEncoded(request.sessionId) + "&uname=" + urlEncoded(request.userName);
    QByteArray list = links;
    list += "<table>";
    // Page 3 with a page size of 10 takes names 20 to 24 of 25; mid stops at the end of the list.
    for (const QString& name : names.mid((page - 1) * pageSize, pageSize)) {
        list += "<tr><td><a href=\"/";
        // The name is URL-encoded in the link and HTML-escaped in the visible text.
        list += urlEncoded(name);
        list += "?getfiles=1";
        list += linkTail;
        list += "\">";
        list += htmlEscape(name);
        list += "</a><br></td></tr>";
    }
    list += "</table>";
    list += links;
    if (!request.hasUsers || nobodyElse) {
        list += kNoUsersHint;
    }
    return list;
}

}  // namespace korvale::library
