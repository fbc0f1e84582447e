/*
 * Maps a raw request path to a Document under the document root. resolveDocument decodes the path,
 * turns "\" into "/", strips dot segments with removeDotSegments and joins the result to the root.
 * settle then classifies the name as Missing, Refused, Folder or File, using canonicalName: an
 * lstat walk, with realpath only when a symlink turns up. A folder whose default document resolves
 * to a file is replaced by that file. The code relies on rules.root being canonical and without a
 * trailing "/": isInside and every mid(root.size() + 1) cut depend on it.
 */
#include "platform/httpserver/document.h"

#include "platform/text/paths.h"
#include "platform/text/urltext.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <climits>
#include <cstdlib>

namespace korvale::httpserver {

namespace {

// Matches the root itself, or a name that continues past it with "/". For root "/srv/www",
// "/srv/www/a" matches but "/srv/wwwx" does not.
bool isInside(const QString& root, const QString& name) {
    return name == root ||
           (name.size() > root.size() && name.startsWith(root) && name.at(root.size()) == u'/');
}

// The canonical name of an existing `name` and its status; false when it does not exist.
// Walks the components below `root` with lstat() and only asks realpath() when one of them is
// a symlink, which keeps the common case at one system call per component.
bool canonicalName(const DocumentRules& rules, const QString& name, QString& canonical,
                   struct stat& status) {
    const QString& root = rules.root;
    if (isInside(root, name)) {
        bool symlink = false;
        QByteArray encoded = QFile::encodeName(name);
        // The walk starts at the byte length of the root's encoded name. The root itself is not
        // walked, only the components below it.
        qsizetype at = rules.rootBytes >= 0 ? rules.rootBytes : QFile::encodeName(root).size();
        // For the root itself the loop below never runs, so one stat fills `status`. If that
        // succeeds, the name is returned unchanged.
        if (at == encoded.size() && ::stat(encoded.constData(), &status) != 0) {
            return false;  // the root itself
        }
        char* path = encoded.data();
        while (at < encoded.size()) {
            // Searching from at + 1 skips the separator at `at`. For "/srv/www/a/b" with at = 8,
            // next is 10, so "/srv/www/a" is checked first.
            qsizetype next = encoded.indexOf('/', at + 1);
            if (next < 0) {
                next = encoded.size();
            }
            // Each leading part in place: cut at the next separator, look, put it back.
            const char separator = path[next];
            // At the last component, next equals the size and this overwrites the array's own
            // terminating zero, which is restored just after.
            path[next] = '\0';
            // lstat reports a symlink itself rather than its target. When no link is found, the
            // last component's status is the result.
            const int result = ::lstat(path, &status);
            path[next] = separator;
            if (result != 0) {
                return false;
            }
            // A link may point anywhere, so the whole name is handed to realpath. The components
            // already checked are not reused.
            if (S_ISLNK(status.st_mode)) {
                symlink = true;
                break;
            }
            at = next;
        }
        if (!symlink) {
            canonical = name;
            return true;
        }
    }
    // Names outside the root, or holding a symlink, are resolved here. stat gives the target's
    // status, and a failure of either call counts as "does not exist".
    char resolved[PATH_MAX];
    if (::realpath(QFile::encodeName(name).constData(), resolved) == nullptr ||
        ::stat(resolved, &status) != 0) {
        return false;
    }
    canonical = QFile::decodeName(resolved);
    return true;
}

// Fills `doc` for the existing or missing `name`.
void settle(const DocumentRules& rules, const QString& name, Document& doc) {
    QString canonical;
    struct stat status {};
    if (!canonicalName(rules, name, canonical, status)) {
        doc.kind = Document::Kind::Missing;
        doc.fileName = name;
        // No symlink can be followed in a name that does not exist: its place is as written.
        doc.outsideRoot = !isInside(rules.root, name);
        // A missing name gets a relative path only when it lies strictly below the root.
        if (!doc.outsideRoot && name.size() > rules.root.size()) {
            doc.relativePath = name.mid(rules.root.size() + 1);
        }
        return;
    }
    doc.fileName = canonical;
    doc.status = status;
    // The check is made on the canonical name, so a symlink inside the root that leads outside
    // counts as outside.
    doc.outsideRoot = !isInside(rules.root, canonical);
    doc.relativePath = doc.outsideRoot || canonical.size() == rules.root.size()
                           ? QString()
                           : canonical.mid(rules.root.size() + 1);
    // A refused document still carries its canonical name and status.
    if (doc.outsideRoot && !rules.allowOutsideRoot) {
        doc.kind = Document::Kind::Refused;
        return;
    }
    doc.kind = S_ISDIR(status.st_mode) ? Document::Kind::Folder : Document::Kind::File;
}

}  // namespace

// Output is always "/"-rooted, even for input without a leading "/": "a/b" gives "/a/b".
bool removeDotSegments(QStringView decodedPath, QString& out) {
    // Most paths have nothing to remove.
    if (decodedPath.startsWith(u'/') && !decodedPath.contains(u"//") &&
        !decodedPath.contains(u"/.")) {
        out = decodedPath.toString();
        return true;
    }
    QStringList kept;
    const QList<QStringView> segments = decodedPath.split(u'/');
    bool trailingSlash = false;
    for (qsizetype i = 0; i < segments.size(); ++i) {
        const QStringView segment = segments.at(i);
        const bool last = i == segments.size() - 1;
        if (segment.isEmpty() || segment == u".") {
            // Empty and "." segments are dropped, but a last one keeps a trailing "/": "/a/."
            // gives "/a/". The i > 0 test ignores the empty segment before the leading "/".
            trailingSlash = last && i > 0;
            continue;
        }
        if (segment == u"..") {
            // ".." drops the last kept segment, so "/a/b/.." gives "/a/". With nothing left to
            // drop, as in "/a/../..", the function fails and `out` stays untouched.
            if (kept.isEmpty()) {
                return false;
            }
            kept.removeLast();
            trailingSlash = last;
            continue;
        }
        kept.append(segment.toString());
        trailingSlash = false;
    }
    // "/" splits into two empty segments. That sets trailingSlash but keeps nothing, so the result
    // is "/" and not "//".
    out = u'/' + kept.join(u'/');
    if (trailingSlash && !kept.isEmpty()) {
        out += u'/';
    }
    return true;
}

Document resolveDocument(const DocumentRules& rules, QByteArrayView rawPath, QString* cleanPath) {
    Document doc;
    QString decoded = decodeUrlText(rawPath);
    // Backslashes become separators before dot segments are removed, so "\..\" is treated as "..".
    decoded.replace(u'\\', u'/');
    if (!decoded.startsWith(u'/')) {
        decoded.prepend(u'/');
    }
    // A decoded NUL is refused before any file-system call. fileName stays empty, and cleanPath
    // gets the decoded path.
    if (decoded.contains(QChar(0))) {
        doc.kind = Document::Kind::Refused;
        if (cleanPath) {
            *cleanPath = decoded;
        }
        return doc;
    }
    QString clean;
    QString name;
    if (removeDotSegments(decoded, clean)) {
        // "/" maps to the root itself. Otherwise a trailing "/" is cut off before joining, so
        // "/docs/" and "/docs" name the same path.
        name = clean == u"/"
                   ? rules.root
                   : joinPath(rules.root, QStringView(clean).chopped(clean.endsWith(u'/') ? 1 : 0));
    } else {
        clean = decoded;
        // A path that climbs above "/" is resolved lexically by QDir::cleanPath, which may land
        // above the root. It is refused unless allowOutsideRoot is set; otherwise it is settled
        // like any other name.
        name = QDir::cleanPath(rules.root + decoded);
        if (!rules.allowOutsideRoot) {
            doc.kind = Document::Kind::Refused;
            doc.fileName = name;
            doc.outsideRoot = true;
            if (cleanPath) {
                *cleanPath = clean;
            }
            return doc;
        }
    }
    if (cleanPath) {
        *cleanPath = clean;
    }
    settle(rules, name, doc);
    // The default document is looked up under the folder's canonical name. It replaces the folder
    // only when it resolves to a File; a Missing, Refused or Folder candidate leaves the folder as
    // the answer.
    if (doc.isFolder() && !rules.defaultDocument.isEmpty()) {
        Document candidate;
        settle(rules, joinPath(doc.fileName, rules.defaultDocument), candidate);
        if (candidate.isFile()) {
            doc = candidate;
        }
    }
    return doc;
}

}  // namespace korvale::httpserver
