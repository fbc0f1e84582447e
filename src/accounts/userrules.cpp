/*
 * Checks proposed user names and passwords and makes a user's folder under the document folder.
 * makeUserFolder builds the path with userFolderPath and refuses any name that userNameProblem
 * rejects, so the separator and ".." tests are what keep the folder directly under the document
 * root.
 */
#include "accounts/userrules.h"

#include "accounts/username.h"
#include "accounts/userstable.h"
#include "platform/inifile/atomicfile.h"

#include <QDir>
#include <QFileInfo>
#include <QList>

namespace korvale::accounts {

// The tests run in order and the first failure is the answer. The length limit counts UTF-16
// units, so a name of 60 characters outside the Basic Multilingual Plane (120 units) is refused.
std::optional<QString> userNameProblem(const QString& name) {
    if (name.isEmpty() || name.trimmed().isEmpty()) {
        return QStringLiteral("the name is empty");
    }
    if (name.size() > UsersTable::kMaxFieldLength) {
        return QStringLiteral("the name is longer than %1 characters")
            .arg(UsersTable::kMaxFieldLength);
    }
    if (name.contains(u'/') || name.contains(u'\\')) {
        return QStringLiteral("the name holds a path separator");
    }
    if (name == u"." || name.contains(QLatin1StringView(".."))) {
        return QStringLiteral("the name holds \"..\" or is \".\"");
    }
    // The empty check above guarantees that codePoints holds at least one element for front() and
    // back().
    const QList<uint> codePoints = name.toUcs4();
    if (isUnicodeWhiteSpace(codePoints.front()) || isUnicodeWhiteSpace(codePoints.back())) {
        return QStringLiteral("the name starts or ends with white space");
    }
    for (const char32_t c : codePoints) {
        // Besides Cc and Cf characters, the two code points 0x2028 and 0x2029 are refused here
        // with the same message.
        if (isControlOrFormat(c) || c == 0x2028 || c == 0x2029) {
            return QStringLiteral("the name holds a control or format character");
        }
    }
    return std::nullopt;
}

std::optional<QString> passwordProblem(const QString& password) {
    if (password.isEmpty()) {
        return QStringLiteral("An empty password is refused.");
    }
    if (password.size() < kShortestPassword) {
        return QStringLiteral("A password needs at least %1 characters.").arg(kShortestPassword);
    }
    return std::nullopt;
}

QString userFolderPath(const QString& docRoot, const QString& name) {
    // cleanPath collapses doubled separators, so a docRoot of "C:\docs\" and the name "anna" give
    // "C:/docs/anna".
    return QDir::cleanPath(QDir::fromNativeSeparators(docRoot) + QLatin1Char('/') + name);
}

std::optional<QString> makeUserFolder(const QString& docRoot, const QString& name) {
    const QString folder = userFolderPath(docRoot, name);
    // Whether the folder existed is read before mkpath, so takeFolderOwner runs only on a folder
    // this call created. mkpath also succeeds on a folder already present.
    const bool existed = QFileInfo::exists(folder);
    if (userNameProblem(name) || !QDir().mkpath(folder)) {
        return std::nullopt;
    }
    if (!existed) {
        inifile::takeFolderOwner(folder);
    }
    return folder;
}

}  // namespace korvale::accounts
