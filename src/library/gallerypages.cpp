#include "library/gallerypages.h"

#include "library/galleryfiles.h"
#include "library/galleryrows.h"
#include "library/libraryerror.h"
#include "library/pagetext.h"
#include "library/uploadsection.h"
#include "library/userfolders.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"

#include <QFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace korvale::library {

namespace {

constexpr char kDataPageEnding[] = "-data.html";
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kImagesHeading[] = "<P>List of Images:</P>";
// Rows are gathered up to this size before they go to the file, so writes stay few and large
// while the page is never held whole in memory.
constexpr qsizetype kDataPageFlushBytes = 1 << 20;
// Cap on the room a gallery page sets aside from its first row's size.
constexpr qsizetype kMostToReserve = qsizetype{128} << 20;

QString userFolderPath(const GalleryRequest& request, const QString& folder) {
    return withTrailingSlash(request.documentFolder) + folder;
}

QByteArray greeting(const GalleryRequest& request) {
    QByteArray text = pageHead(request.documentFolder);
    appendHtmlEscaped(text, request.userName.toUtf8());
    return text;
}

// A file written under a temporary name in its folder and renamed over the old one once whole,
// so a reader never sees a half-written page and a failed page leaves the old one as it was.
// Unlike QSaveFile it does not force the data to disk first: the page is made anew for every
// request that answers it, so it needs to survive a crash of the program, not of the machine,
// and the forced write took a fifth to a third of the page's time.
class ReplacingFile {
public:
    explicit ReplacingFile(QString fileName)
        : m_fileName(std::move(fileName)), m_temporary(m_fileName + QStringLiteral(".XXXXXX")) {
        if (!m_temporary.open()) {
            fail(m_temporary.errorString());
        }
    }

    void write(QByteArray& bytes) {
        if (m_temporary.write(bytes) != bytes.size()) {
            fail(m_temporary.errorString());
        }
        bytes.resize(0);
    }

    void commit() {
        if (!m_temporary.flush()) {
            fail(m_temporary.errorString());
        }
        const QString written = m_temporary.fileName();  // gives an unnamed file its name
        if (std::rename(QFile::encodeName(written).constData(),
                        QFile::encodeName(m_fileName).constData()) != 0) {
            fail(QString::fromLocal8Bit(std::strerror(errno)));
        }
        m_temporary.setAutoRemove(false);
    }

private:
    [[noreturn]] void fail(const QString& reason) const {
        throw LibraryError(QStringLiteral("Unable to write %1: %2").arg(m_fileName, reason));
    }

    QString m_fileName;
    QTemporaryFile m_temporary;
};

}  // namespace

QByteArray buildGalleryTable(const GalleryRequest& request, const QString& folder) {
    const QString userFolder = userFolderPath(request, folder);
    if (!isSafeName(folder) || !isExistingFolder(userFolder)) {
        return {};
    }
    QByteArray table = "<table width=\"100%\">";
    GalleryRows rows(userFolder, folder, request.userName, request.sessionId);
    const QStringList thumbnails = thumbnailNames(userFolder);
    for (qsizetype i = 0; i < thumbnails.size(); ++i) {
        rows.appendRow(thumbnails[i], table);
        if (i == 0) {
            // Rows are alike in size: room for all of them at once saves copying a page of
            // many megabytes again and again as it grows.
            table.reserve(qMin(table.size() * thumbnails.size() * 5 / 4, kMostToReserve));
        }
    }
    table += "</table>";
    return table;
}

QByteArray buildGalleryPage(const GalleryRequest& request, bool sessionValid, const QString& folder,
                            const QString& extra) {
    if (!sessionValid) {
        return kIllegalAccessPage;
    }
    const QString shown = folder.isEmpty() ? request.userName : folder;
    QByteArray page = greeting(request);
    page += "</H2>\r\n";
    page += extra.toUtf8();
    page += buildUploadSection(request, shown);
    page += kImagesHeading;
    page += buildGalleryTable(request, shown);
    page += "</BODY></HTML>";
    return page;
}

QByteArray buildAdminWelcomePage(const GalleryRequest& request) {
    QByteArray page = greeting(request);
    page += "</H2>\r\n<P>List of Users:</P>";
    page += buildFoldersList(request);
    page += "</BODY></HTML>";
    return page;
}

DataPageResult writeGalleryDataPage(const GalleryRequest& request, const QString& folder) {
    const QString shown = folder.isEmpty() ? request.userName : folder;
    DataPageResult result;
    if (!isSafeName(shown)) {
        return result;
    }
    result.fileName = shown + QLatin1String(kDataPageEnding);
    const QString userFolder = userFolderPath(request, shown);
    if (!isExistingFolder(userFolder)) {
        result.status = DataPageStatus::FolderMissing;
        return result;
    }

    QByteArray chunk = kUtf8Bom;
    chunk += greeting(request);
    chunk += " - To: ";
    appendHtmlEscaped(chunk, shown.toUtf8());
    chunk += " project</H2>\r\n";
    chunk += buildUploadSection(request, shown);
    chunk += kImagesHeading;
    chunk += "<table>";

    ReplacingFile file(withTrailingSlash(request.templateFolder) + result.fileName);
    chunk.reserve(kDataPageFlushBytes + kDataPageFlushBytes / 4);
    GalleryRows rows(userFolder, shown, request.userName, request.sessionId);
    for (const QString& thumbnail : thumbnailNames(userFolder)) {
        rows.appendRow(thumbnail, chunk);
        if (chunk.size() >= kDataPageFlushBytes) {
            file.write(chunk);
        }
    }
    chunk += "</table></BODY></HTML>";
    file.write(chunk);
    file.commit();
    result.status = DataPageStatus::Written;
    return result;
}

}  // namespace korvale::library
