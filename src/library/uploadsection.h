#pragma once

#include "library/gallerypages.h"

#include <QByteArray>
#include <QString>

namespace korvale::library {

// The upload form's template in the template folder, and what it may hold.
inline constexpr char kUploadTemplateName[] = "fileupload.html";
inline constexpr char kSessionIdPlaceholder[] = "%sessionid%";
inline constexpr char kUserNamePlaceholder[] = "%username%";
inline constexpr char kUserPathPlaceholder[] = "%userpath%";

// Text of a template file: a UTF-8 or UTF-16 byte-order mark selects that encoding, otherwise
// UTF-8 when valid, else Windows-1252. Lines (ended by CR LF, LF or CR) are joined again with
// CR LF, with CR LF after the last one.
QString decodeTemplate(const QByteArray& bytes);

// `templateText` with every placeholder replaced by its value, HTML-escaped, as UTF-8. One pass,
// so a value that itself looks like a placeholder stays as it is.
QByteArray fillUploadTemplate(const QString& templateText, const QString& sessionId,
                              const QString& userName, const QString& userPath);

// For an administrator the folder list and the filled-in upload form for `folder`; for any other
// user the form alone, on their own folder only (a user uploads into nothing else); empty on
// another's folder. Throws LibraryError when the template cannot be read for an administrator;
// a user's section is then empty, and `request.uploadFormMissing` is told.
QByteArray buildUploadSection(const GalleryRequest& request, const QString& folder);

// Table of all sub-folders of the document folder, each linked to its gallery with the session;
// followed by kNoUsersHint when there is nobody to list: no user besides administrators, or no
// folder besides the viewer's own (kNoUsersHint alone when the document folder does not exist).
QByteArray buildFoldersList(const GalleryRequest& request);

// What an administrator with nobody to list is told: how a user is added.
inline constexpr char kNoUsersHint[] =
    "<P id=\"kv-no-users\" class=\"kv-empty\">No users yet. Add one on the server with "
    "<code>korvale --add-user NAME</code>, or with Insert in the Korvale Users Table of the "
    "Properties window. Each user gets a folder here to upload into.</P>";

}  // namespace korvale::library
