#pragma once

#include <QByteArrayView>
#include <QString>

#include <functional>

namespace korvale::inifile {

// Replaces `fileName` with `data` as one step: the bytes go to a temporary file in the same
// folder, which is flushed to disk and renamed over the old file. On failure the old file is
// left as it was, the temporary file is removed, and `error` (when given) says why.
// `ownerOnly` makes the new file mode 0600; otherwise an existing file keeps its permissions.
// Written as root, the new file gets its folder's owner and group (takeFolderOwner).
// `stillWanted`, when given, is asked once the new bytes are on disk, just before they take
// the old file's place: false leaves the old file as it is and fails the call (a writer behind
// the program's back, whose change must not be overwritten by an older picture of it).
bool writeFileAtomically(const QString& fileName, QByteArrayView data, bool ownerOnly,
                         QString* error = nullptr, const std::function<bool()>& stillWanted = {});

// Run as root (an operator command on a service's base folder), a file or folder the program
// makes takes the owner and group of the folder it lies in, so the service's own user can go on
// using it. Does nothing for other users, or when `path` has that owner already. False, with
// errno set, when the change fails.
bool takeFolderOwner(const QString& path);

// A name of its own beside `target` ("." + its name + a random number + ".part") for a file
// that is to take its place.
QString stagingNameFor(const QString& target);

// Puts the file `staging` in place as `target` in one step, so a reader sees the old file or
// the whole new one. An existing file is swapped out rather than replaced: freeing a large
// file's blocks takes a while (a tenth of a second for 256 MiB here), which the caller need not
// wait for, so the old version is removed on a thread of its own. False, with errno set, when
// the rename fails.
bool putInPlace(const QString& staging, const QString& target);

// Makes `target` an empty file, as truncating it would, but with an older file of that name
// removed in the background (putInPlace). A link of that name is replaced, never followed.
// False, with `error` saying why, when it cannot.
bool startFileAfresh(const QString& target, QString* error);

}  // namespace korvale::inifile
