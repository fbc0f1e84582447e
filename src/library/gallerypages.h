#pragma once

#include <QByteArray>
#include <QString>

namespace korvale::library {

// Who a page is built for and where the files are, as the settings read at the moment of the
// call: the caller takes them from the settings store, the request and the users table.
struct GalleryRequest {
    QString documentFolder;  // the users' folders are in it
    QString templateFolder;  // page templates and generated pages
    QString userName;        // as typed at login or as sent in the query ("uname")
    QString sessionId;       // "sid" in the query
    bool isAdmin = false;    // the users table's admin flag of userName
};

// Answer to a gallery page request whose session is not valid.
inline constexpr char kIllegalAccessPage[] = "<HTML><BODY>Illigal access</BODY></HTML>";

// The gallery page of `folder` (the user's own folder when empty), as UTF-8: greeting, `extra`
// (HTML put in as it is: the caller's own message), the upload section for administrators and
// the picture table. kIllegalAccessPage when `sessionValid` is false. Throws LibraryError when a
// file it needs cannot be read.
QByteArray buildGalleryPage(const GalleryRequest& request, bool sessionValid, const QString& folder,
                            const QString& extra);

// The picture table of user folder `folder` as UTF-8; empty when that folder does not exist
// (or `folder` is not a plain folder name). Throws LibraryError when a thumbnail cannot be read.
QByteArray buildGalleryTable(const GalleryRequest& request, const QString& folder);

// The page an administrator gets at login: greeting and the list of user folders.
QByteArray buildAdminWelcomePage(const GalleryRequest& request);

enum class DataPageStatus {
    Written,        // the file is complete and may be answered
    FolderMissing,  // no such user folder: nothing written
    Refused,        // the folder is not a plain name (separator, "..", ...): nothing written
};

struct DataPageResult {
    DataPageStatus status = DataPageStatus::Refused;
    QString fileName;  // folder + "-data.html", relative to the template folder
};

// Writes the gallery data page of `folder` (the user's own folder when empty) as the file
// folder + "-data.html" in the template folder: UTF-8 with a byte-order mark, replaced
// atomically, so an earlier page stays whole until the new one is complete. The caller has
// validated the session. Throws LibraryError when a file cannot be read or the page cannot be
// written; the old page is then left as it was.
DataPageResult writeGalleryDataPage(const GalleryRequest& request, const QString& folder);

}  // namespace korvale::library
