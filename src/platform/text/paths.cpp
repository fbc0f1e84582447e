/*
 * Joins a folder and a name with exactly one slash between them, and gives a folder a trailing
 * slash unless it is empty.
 */
#include "platform/text/paths.h"

namespace korvale {

QString joinPath(QStringView dir, QStringView name) {
    QString joined;
    joined.reserve(dir.size() + name.size() + 1);
    joined.append(dir);
    const bool dirSlash = joined.endsWith(u'/');
    const bool nameSlash = name.startsWith(u'/');
    // Both sides carry a slash, so the name's is dropped: "a/" and "/b" give "a/b".
    if (dirSlash && nameSlash) {
        joined.append(name.sliced(1));
    } else {
        if (!dirSlash && !nameSlash && !joined.isEmpty()) {
            joined.append(u'/');
        }
        joined.append(name);
    }
    return joined;
}

QString withTrailingSlash(const QString& folder) {
    return folder.isEmpty() || folder.endsWith(u'/') ? folder : folder + u'/';
}

}  // namespace korvale
