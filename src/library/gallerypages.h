#pragma once

#include "library/folderindex.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace korvale::library {

// Rows on a gallery page unless the settings say otherwise, and the most a page may hold: a
// page of that many thumbnails is still some tens of megabytes at most.
inline constexpr qsizetype kDefaultGalleryPageSize = 100;
inline constexpr qsizetype kMostGalleryPageSize = 10000;

// The page size the setting asks for, kept within sense: anything below one row is the default.
qsizetype galleryPageSize(qsizetype setting);

// Who a page is built for and where the files are, as the settings read at the moment of the
// call: the caller takes them from the settings store, the request and the users table.
struct GalleryRequest {
    QString documentFolder;  // the users' folders are in it
    QString templateFolder;  // page templates and generated pages
    QString userName;        // as typed at login or as sent in the query ("uname")
    QString sessionId;       // "sid" in the query
    bool isAdmin = false;    // the users table's admin flag of userName
    bool hasUsers = true;    // the users table holds someone who is no administrator
    qsizetype pageSize = kDefaultGalleryPageSize;
    qsizetype folderListPage = 1;   // which page of the administrators' folder list ("folders")
    GalleryOrder order = GalleryOrder::Taken;  // "order" in the query; the pager keeps it
    QString cloudName = QString();  // the cloud's name, for the page head
    // Told what is wrong when a user's page goes without the upload form because its template
    // cannot be read; called on the thread that builds the page.
    std::function<void(const QString& problem)> uploadFormMissing = nullptr;
};

// One page of a folder's gallery: a folder of up to a page size of pictures is one page.
struct GallerySlice {
    qsizetype page = 1;  // from 1 to pages
    qsizetype pages = 1;
    qsizetype total = 0;  // pictures in the folder
    QList<GalleryItem> items;
};

// Page `page` of the folder `index` holds in `order` (1 when out of range below, the last
// above).
GallerySlice gallerySlice(const FolderIndex& index, qsizetype page, qsizetype pageSize,
                          GalleryOrder order = GalleryOrder::Taken);

// The order a query's "order" names: "name", "size", anything else the gallery's own.
GalleryOrder galleryOrder(const QString& text);

// A month as a query gives it ("date=2024-05", or a whole day "2024-05-17"); nothing for
// anything else.
std::optional<std::pair<int, int>> galleryMonth(const QString& text);

// The page of newest-taken order that holds the pictures taken in `month` of `year` (or the
// nearest older month that has some).
qsizetype pageOfMonth(const FolderIndex& index, int year, int month, qsizetype pageSize);

// The months of the folder with their counts and pages, as JSON for the page's scrubber:
// [{"month":"2026-12","count":34,"page":1}, ...], newest first.
QByteArray galleryMonthsJson(const FolderIndex& index, qsizetype pageSize);

// The whole of `userFolder` read now, page `page`: for callers without an index at hand.
GallerySlice readGallerySlice(const QString& userFolder, qsizetype page, qsizetype pageSize);

// A link to a page of a list shown in pages, up to its number: the gallery of `folder` with
// the session and "&" + `parameter` + "=".
QByteArray pageLinkHead(const GalleryRequest& request, const QString& folder,
                        const char* parameter);

// Links to the other pages of a list: first, previous, the numbers around `page`, next, last,
// each `linkHead` + its number; empty for a list of one page. `label` names what is listed.
QByteArray pagerLinks(const QByteArray& linkHead, qsizetype page, qsizetype pages,
                      const char* label);

// A page number as a query gives it ("page=K"): 1 for anything that is not a whole number.
qsizetype pageNumber(const QString& text);

// Answer to a gallery page request whose session is not valid.
inline constexpr char kIllegalAccessPage[] = "<HTML><BODY>Illigal access</BODY></HTML>";

// The gallery page of `folder` (the user's own folder when empty), as UTF-8: greeting, `extra`
// (HTML put in as it is: the caller's own message), the upload section (administrators; a user on
// their own folder) and the picture table of `slice` (read from the folder, page 1, when null).
// kIllegalAccessPage when `sessionValid` is false. Throws LibraryError when a file it needs cannot
// be read.
QByteArray buildGalleryPage(const GalleryRequest& request, bool sessionValid, const QString& folder,
                            const QString& extra, const GallerySlice* slice = nullptr);

// The picture table of user folder `folder` as UTF-8 (page 1 of it, read now); empty when that
// folder does not exist (or `folder` is not a plain folder name). Throws LibraryError when a
// thumbnail cannot be read.
QByteArray buildGalleryTable(const GalleryRequest& request, const QString& folder);

// The page an administrator gets at login: greeting and the list of user folders.
QByteArray buildAdminWelcomePage(const GalleryRequest& request);

// The gallery data page of `folder` (the user's own folder when empty): UTF-8 with a
// byte-order mark, its rows those of `slice`, with links to the other pages when there are
// more. The caller has validated the session and that the folder exists. Throws LibraryError
// when a file it needs cannot be read.
QByteArray buildGalleryDataPage(const GalleryRequest& request, const QString& folder,
                                const GallerySlice& slice);

}  // namespace korvale::library
