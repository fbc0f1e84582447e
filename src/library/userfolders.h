#pragma once

#include <QString>

#include <functional>

namespace korvale::library {

// Whether a user name exists in the users table (letter case ignored).
using IsUserName = std::function<bool(const QString&)>;

// True when `name` can stand for one folder or file name: not empty, not "." or "..", and free
// of path separators ("/", "\"), drive colons and NUL. A name from a request that fails this is
// refused before anything is created.
bool isSafeName(const QString& name);

// True when `path`, a user path from a request (relative to the document folder, "/" and "\"
// both separating its parts), stays inside the document folder: not absolute, no drive, no ".."
// part, no NUL. The empty path is the document folder itself.
bool isSafeRelativePath(const QString& path);

// True when `folderName` names a user folder: a sub-folder of `documentFolder` that has an "orig"
// sub-folder, or a name of the users table (whether or not the folder exists yet).
bool isUserFolder(const QString& documentFolder, const QString& folderName,
                  const IsUserName& isUserName);

// The user folder that `requestPath` (a decoded path relative to the document folder, with or
// without a leading "/", such as "/alice/orig/x.jpg" or "alice") lies in: its first part when
// that names a user folder, else empty. A path that climbs out of the document folder gives empty
// too; check it with isSafeRelativePath first.
QString userFolderOfPath(const QString& documentFolder, const QString& requestPath,
                         const IsUserName& isUserName);

}  // namespace korvale::library
