/*
 * Builds the gallery's HTML pages as UTF-8 bytes: the greeting head, the upload section, a pager
 * and a table of thumbnail rows for one page of a user folder. gallerySlice turns a FolderIndex
 * into one page of items, clamping both the page number and the page size. readGallerySlice builds
 * a fresh index for callers that have none. The pager links carry the session, the user name and
 * the sort order, so following a link keeps them. The query parsers fall back to page 1, the taken
 * order or no month when they are given text they do not accept.
 */
#include "library/gallerypages.h"

#include "library/galleryfiles.h"
#include "library/galleryrows.h"
#include "library/libraryerror.h"
#include "library/pagetext.h"
#include "library/uploadsection.h"
#include "library/userfolder.h"
#include "library/userfolders.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"

#include <QRegularExpression>

#include <algorithm>

namespace korvale::library {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kImagesHeading[] = "<P>List of Images:</P>";
// How many page numbers the pager shows on each side of the current one.
constexpr qsizetype kPagerNeighbours = 2;

// The user folder a page shows, when `folder` names one that exists.
std::optional<UserFolder> shownFolder(const GalleryRequest& request, const QString& folder) {
    // A folder that is named but absent from disk counts as not shown, so its page gets no pager
    // and no table.
    std::optional<UserFolder> shown = UserFolder::of(request.documentFolder, folder);
    if (shown && !shown->exists()) {
        shown.reset();
    }
    return shown;
}

QByteArray greeting(const GalleryRequest& request) {
    QByteArray text = pageHead(request.documentFolder, request.cloudName);
    appendHtmlEscaped(text, request.userName.toUtf8());
    return text;
}

void appendRows(const GalleryRequest& request, const QString& folder, const GallerySlice& slice,
                QByteArray& out) {
    // There is no existence check here. A row whose thumbnail file is gone is skipped by
    // GalleryRows, which writes nothing for it.
    const std::optional<UserFolder> shown = UserFolder::of(request.documentFolder, folder);
    if (!shown) {
        return;
    }
    GalleryRows rows(shown->path(), folder, request.userName, request.sessionId);
    for (const GalleryItem& item : slice.items) {
        rows.appendRow(item, out);
    }
}

// What every row of a page takes at most, to set the room aside at once: a thumbnail in Base64
// and the row's text around it.
qsizetype roomForRows(const GallerySlice& slice) {
    // This is only a capacity hint: 100 items reserve 100 × 24576 = 2,457,600 bytes, and larger
    // rows simply grow the buffer.
    constexpr qsizetype kTypicalRowBytes = 24 * 1024;
    return slice.items.size() * kTypicalRowBytes;
}

}  // namespace

// A link to a page of a paged list, up to where its number goes.
QByteArray pageLinkHead(const GalleryRequest& request, const QString& folder, const char* name) {
    // Every value is URL-encoded. The default taken order adds no parameter, so its links stay as
    // they were.
    QByteArray head = "/" + urlEncoded(folder) +
                      "?getfiles=1&sid=" + urlEncoded(request.sessionId) +
                      "&uname=" + urlEncoded(request.userName);
    if (request.order == GalleryOrder::Name) {
        head += "&order=name";
    } else if (request.order == GalleryOrder::Size) {
        head += "&order=size";
    }
    // For example, the head ends in "&page=" and pagerLinks appends each target's number to it.
    return head + "&" + name + "=";
}

// Links to the other pages of a list: first, previous, the numbers around this one, next, last;
// empty for a list of one page.
QByteArray pagerLinks(const QByteArray& linkHead, qsizetype page, qsizetype pages,
                      const char* label) {
    if (pages <= 1) {
        return {};
    }
    // Every link ends in a space. The chop after the links removes the last one.
    const auto link = [&](qsizetype to, const QByteArray& text, const char* rel = nullptr) {
        QByteArray a = "<a href=\"" + linkHead + QByteArray::number(to) + "\"";
        if (rel) {
            a += " rel=\"";
            a += rel;
            a += "\"";
        }
        return a + ">" + text + "</a> ";
    };
    QByteArray text = "<P class=\"kv-pages\"><span>";
    text += label;
    text += ", page " + QByteArray::number(page) + " of " + QByteArray::number(pages) + "</span> ";
    if (page > 1) {
        text += link(1, "First");
        text += link(page - 1, "Previous", "prev");
    }
    // The window is clipped to the list's ends: page 5 of 9 shows 3 to 7, page 1 shows 1 to 3, and
    // page 9 shows 7 to 9.
    for (qsizetype to = std::max<qsizetype>(1, page - kPagerNeighbours);
         to <= std::min(pages, page + kPagerNeighbours); ++to) {
        if (to == page) {
            text += "<strong aria-current=\"page\">" + QByteArray::number(to) + "</strong> ";
        } else {
            text += link(to, QByteArray::number(to));
        }
    }
    if (page < pages) {
        text += link(page + 1, "Next", "next");
        text += link(pages, "Last");
    }
    text.chop(1);
    text += "</P>";
    return text;
}

qsizetype galleryPageSize(qsizetype setting) {
    // Zero or a negative setting gives 100. A setting of 50000 is capped at 10000.
    if (setting < 1) {
        return kDefaultGalleryPageSize;
    }
    return std::min(setting, kMostGalleryPageSize);
}

qsizetype pageNumber(const QString& text) {
    bool ok = false;
    const qlonglong number = text.toLongLong(&ok);
    // Text that is not a number, as well as 0 or a negative, gives 1. A number past the last page
    // passes through here and gallerySlice clamps it.
    return ok && number >= 1 ? static_cast<qsizetype>(number) : 1;
}

GallerySlice gallerySlice(const FolderIndex& index, qsizetype page, qsizetype pageSize,
                          GalleryOrder order) {
    pageSize = galleryPageSize(pageSize);
    GallerySlice slice;
    slice.total = index.size();
    // Ceiling division: 250 pictures at 100 a page give 3 pages, and an empty folder still gives
    // one page.
    slice.pages = std::max<qsizetype>(1, (slice.total + pageSize - 1) / pageSize);
    slice.page = std::clamp<qsizetype>(page, 1, slice.pages);
    // Page 3 at a page size of 100 starts at item 200.
    slice.items = index.slice((slice.page - 1) * pageSize, pageSize, order);
    // The folder may have changed between the count and the slice.
    slice.total = std::max(slice.total, (slice.page - 1) * pageSize + slice.items.size());
    return slice;
}

GalleryOrder galleryOrder(const QString& text) {
    if (text.compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
        return GalleryOrder::Name;
    }
    if (text.compare(QLatin1String("size"), Qt::CaseInsensitive) == 0) {
        return GalleryOrder::Size;
    }
    return GalleryOrder::Taken;
}

std::optional<std::pair<int, int>> galleryMonth(const QString& text) {
    // Accepts "2024-05" or "2024-05-17". The day is neither kept nor checked, any four digits pass
    // as a year, and the month is range-checked below.
    static const QRegularExpression kMonth(QStringLiteral("^(\\d{4})-(\\d{2})(?:-\\d{2})?$"));
    const QRegularExpressionMatch match = kMonth.match(text);
    if (!match.hasMatch()) {
        return std::nullopt;
    }
    const int month = match.captured(2).toInt();
    if (month < 1 || month > 12) {
        return std::nullopt;
    }
    return std::pair{match.captured(1).toInt(), month};
}

qsizetype pageOfMonth(const FolderIndex& index, int year, int month, qsizetype pageSize) {
    pageSize = galleryPageSize(pageSize);
    // For example, a month whose position in the index is 250 falls on page 3 at 100 a page.
    return index.positionOfMonth(year, month) / pageSize + 1;
}

QByteArray galleryMonthsJson(const FolderIndex& index, qsizetype pageSize) {
    pageSize = galleryPageSize(pageSize);
    QByteArray json = "[";
    for (const GalleryMonth& month : index.months()) {
        // A size above 1 means an entry already follows "[", so every entry but the first is
        // preceded by a comma.
        if (json.size() > 1) {
            json += ',';
        }
        // Year and month are zero-padded, so year 987, month 3 gives "0987-03". The page comes
        // from the month's first position: 199 at 100 a page is page 2.
        json += "{\"month\":\"" + QByteArray::number(month.year).rightJustified(4, '0') + '-' +
                QByteArray::number(month.month).rightJustified(2, '0') +
                "\",\"count\":" + QByteArray::number(month.count) +
                ",\"page\":" + QByteArray::number(month.first / pageSize + 1) + '}';
    }
    return json + "]";
}

GallerySlice readGallerySlice(const QString& userFolder, qsizetype page, qsizetype pageSize) {
    FolderIndex index(userFolder);
    // rescan reads the folder from disk, so each call sees its current contents.
    index.rescan();
    return gallerySlice(index, page, pageSize);
}

QByteArray buildGalleryTable(const GalleryRequest& request, const QString& folder) {
    const std::optional<UserFolder> shown = shownFolder(request, folder);
    if (!shown) {
        return {};
    }
    // The table is always page 1, in taken order.
    const GallerySlice slice = readGallerySlice(shown->path(), 1, request.pageSize);
    QByteArray table = "<table width=\"100%\">";
    table.reserve(roomForRows(slice));
    appendRows(request, folder, slice, table);
    table += "</table>";
    return table;
}

QByteArray buildGalleryPage(const GalleryRequest& request, bool sessionValid, const QString& folder,
                            const QString& extra, const GallerySlice* slice) {
    if (!sessionValid) {
        // An invalid session gets only the fixed page, and no folder is touched.
        return kIllegalAccessPage;
    }
    const QString shown = folder.isEmpty() ? request.userName : folder;
    QByteArray page = greeting(request);
    page += "</H2>\r\n";
    page += extra.toUtf8();
    page += buildUploadSection(request, shown);
    page += kImagesHeading;
    if (const std::optional<UserFolder> userFolder = shownFolder(request, shown)) {
        GallerySlice read;
        // The caller's slice is used when given. Otherwise page 1 is read into `read`, which lives
        // until the end of this block and so outlasts every use of the pointer.
        if (!slice) {
            read = readGallerySlice(userFolder->path(), 1, request.pageSize);
            slice = &read;
        }
        const QByteArray links =
            pagerLinks(pageLinkHead(request, shown, "page"), slice->page, slice->pages, "Pictures");
        // Room is reserved for the links twice, since they appear above and below the table.
        page.reserve(page.size() + roomForRows(*slice) + 2 * links.size());
        page += links;
        page += "<table width=\"100%\">";
        appendRows(request, shown, *slice, page);
        page += "</table>";
        page += links;
    }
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

QByteArray buildGalleryDataPage(const GalleryRequest& request, const QString& folder,
                                const GallerySlice& slice) {
    const QString shown = folder.isEmpty() ? request.userName : folder;
    const QByteArray links =
        pagerLinks(pageLinkHead(request, shown, "page"), slice.page, slice.pages, "Pictures");
    // This page starts with the byte-order mark and does not check the session itself. Its table
    // carries no width attribute.
    QByteArray page = kUtf8Bom;
    page += greeting(request);
    page += " - To: ";
    appendHtmlEscaped(page, shown.toUtf8());
    page += " project</H2>\r\n";
    page += buildUploadSection(request, shown);
    page += kImagesHeading;
    page.reserve(page.size() + roomForRows(slice) + 2 * links.size());
    page += links;
    page += "<table>";
    appendRows(request, shown, slice, page);
    page += "</table>";
    page += links;
    page += "</BODY></HTML>";
    return page;
}

}  // namespace korvale::library
