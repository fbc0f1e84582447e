#pragma once

#include "library/uploadfiles.h"

#include <QString>

#include <optional>

#include <sys/types.h>

namespace korvale::library {

// One user's folder under the document folder, and the only way a request or a command finds
// it: it knows its "orig", ".sized" and ".trash" folders and opens, makes and checks paths inside
// itself without leaving it. Links placed in it (by hand, a sync tool, a restore from backup) are
// followed only while they stay inside it; one that leads out is treated as if it were missing.
// The folder itself may be a link the operator made: its real place is what "inside" means.
class UserFolder {
public:
    // The folder named `name` under `documentFolder`; nothing when `name` is not one folder name
    // (empty, ".", "..", a path separator, a drive colon, NUL).
    static std::optional<UserFolder> of(const QString& documentFolder, const QString& name);

    const QString& name() const { return m_name; }
    // The folder's path, ending with "/".
    const QString& path() const { return m_path; }
    QString origFolder() const;   // ends with "/"
    QString sizedFolder() const;  // ends with "/"
    QString trashFolder() const;  // ends with "/"
    bool exists() const;

    // The upload places of `subPath` (a relative path inside this folder, "/" or "\" separated;
    // empty for the folder itself): that folder and its "orig".
    UploadFolders places(const QString& subPath = {}) const;

    // True when `path` (absolute, or relative to this folder) lies in this folder once every link
    // on the way is followed. A path that does not exist yet counts by its nearest existing
    // folder; a link that leads nowhere does not count as inside.
    bool holds(const QString& path) const;

    // Makes `folder` (absolute or relative, inside this folder) and the folders up to it; false
    // when one on the way leads out of this folder or cannot be made.
    bool makeFolder(const QString& folder) const;

    // Opens `file` (absolute or relative, inside this folder) as open(2) does with `flags` and
    // `mode`, following links only while they stay inside: -1 with errno set (EXDEV, ELOOP)
    // for a path that would leave it.
    int open(const QString& file, int flags, mode_t mode = 0) const;

    // The size of the regular file `file` inside this folder; nothing when there is none there,
    // or it lies outside through a link.
    std::optional<qint64> fileSize(const QString& file) const;

    // Removes `file` (inside this folder) when it is a link, so that what is written under its
    // name next replaces the link instead of writing where it points (QSaveFile follows one).
    // False when a link there could not be removed.
    bool dropLink(const QString& file) const;

    // Leaves out of `picture` what it would make outside this folder: each of its pictures that
    // would be written through a link leading out, and all of them when its original lies
    // outside.
    void keepInside(GalleryPicture& picture) const;

private:
    UserFolder(QString name, QString path);
    // `path` relative to this folder, or nothing when it names a place outside it by its text.
    std::optional<QString> relative(const QString& path) const;
    QString realPath() const;

    QString m_name;
    QString m_path;
};

}  // namespace korvale::library
