/*
 * Checks names and paths that come from requests, and tells which user folder a request path falls
 * in. isSafeName and isSafeRelativePath judge the text alone. isUserFolder also asks the users
 * table and the disk. userFolderOfPath resolves "." and ".." parts by text, then asks isUserFolder
 * about the first part that remains.
 */
#include "library/userfolders.h"

#include "library/galleryfiles.h"
#include "platform/text/paths.h"

#include <algorithm>

namespace korvale::library {

namespace {

constexpr char kOrigFolder[] = "orig";

bool isSeparator(QChar c) {
    return c == QLatin1Char('/') || c == QLatin1Char('\\');
}

bool hasDrive(const QString& path) {
    return path.contains(QLatin1Char(':'));
}

// Backslashes count as separators too, and empty parts are dropped, so "a//b", "/a/b" and "a\b"
// all give ["a", "b"].
QStringList pathParts(const QString& path) {
    QString slashes = path;
    slashes.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return slashes.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

}  // namespace

bool isSafeName(const QString& name) {
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) {
        return false;
    }
    for (const QChar c : name) {
        if (isSeparator(c) || c == QLatin1Char(':') || c.isNull()) {
            return false;
        }
    }
    return true;
}

bool isSafeRelativePath(const QString& path) {
    if (path.isEmpty()) {
        return true;
    }
    // A leading separator makes the path absolute, and any colon counts as a drive. "." parts
    // pass, since they cannot climb.
    if (isSeparator(path.front()) || hasDrive(path) || path.contains(QChar(u'\0'))) {
        return false;
    }
    for (const QString& part : pathParts(path)) {
        if (part == QLatin1String("..")) {
            return false;
        }
    }
    return true;
}

bool isUserFolder(const QString& documentFolder, const QString& folderName,
                  const IsUserName& isUserName) {
    // Looser than isSafeName on purpose: this decides what to guard, so doubt means guarded.
    if (folderName.isEmpty() || folderName == QLatin1String(".") ||
        folderName == QLatin1String("..") ||
        std::any_of(folderName.begin(), folderName.end(), isSeparator)) {
        return false;
    }
    // An empty isUserName is never called; the folder's "orig" alone then decides.
    if (isUserName && isUserName(folderName)) {
        return true;
    }
    return isExistingFolder(withTrailingSlash(withTrailingSlash(documentFolder) + folderName) +
                            QLatin1String(kOrigFolder));
}

QString userFolderOfPath(const QString& documentFolder, const QString& requestPath,
                         const IsUserName& isUserName) {
    // Resolved by text only, with no links followed: "/alice/../bob/x.jpg" leaves ["bob", "x.jpg"]
    // and gives "bob" when that names a user folder.
    QStringList resolved;
    for (const QString& part : pathParts(requestPath)) {
        if (part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            if (resolved.isEmpty()) {
                return {};  // outside the document folder: refused as a whole elsewhere
            }
            resolved.removeLast();
            continue;
        }
        resolved.append(part);
    }
    if (resolved.isEmpty()) {
        return {};
    }
    return isUserFolder(documentFolder, resolved.front(), isUserName) ? resolved.front()
                                                                      : QString();
}

}  // namespace korvale::library
