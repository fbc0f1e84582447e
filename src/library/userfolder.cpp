/*
 * Represents a user's folder under the document folder: it computes its orig, sized and trash
 * folders and its upload places, and keeps file operations inside it. relative reduces a path to
 * parts below the folder and refuses "..". holds then compares the real location on disk with the
 * folder's canonical path. open, makeFolder, fileSize and dropLink start from a descriptor of the
 * folder and go through openBeneath, so a symbolic link cannot lead them out. keepInside applies
 * holds to a GalleryPicture before anything is made.
 */
#include "library/userfolder.h"

#include "library/galleryfiles.h"
#include "library/trash.h"
#include "library/userfolders.h"
#include "platform/text/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvale::library {

namespace {

constexpr QLatin1StringView kOrigName{"orig"};

// A file descriptor closed when it goes.
class Fd {
public:
    // Owns one descriptor, and -1 means none. Copying is deleted so that only one owner closes it.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Takes `fd` in place of the one held, which is closed.
    void reset(int fd) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

private:
    int m_fd;
};

// Opens `relative` under the folder `folderFd` without leaving it: the kernel's own walk where it
// has one; else one part at a time, following no link at all (stricter, never looser).
int openBeneath(int folderFd, const QByteArray& relative, int flags, mode_t mode) {
    open_how how{};
    // O_CLOEXEC is added so the descriptor does not pass to a program this process starts.
    how.flags = static_cast<quint64>(flags | O_CLOEXEC);
    // openat2 refuses a non-zero mode without O_CREAT or O_TMPFILE, so the mode is passed only
    // with those flags.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? mode : 0;
    // RESOLVE_BENEATH refuses any step, whether "..", an absolute path or a link's target, that
    // would leave folderFd. RESOLVE_NO_MAGICLINKS refuses the kernel's proc-style links.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folderFd, relative.constData(), &how, sizeof how);
    // A kernel without openat2 says ENOSYS; a sandbox that filters it out may say EPERM.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
        return static_cast<int>(fd);
    }
    // In the fallback, "a/b/c.jpg" opens "a", then "b" from "a", each with O_NOFOLLOW, and then
    // "c.jpg" from "b". A link anywhere on the way fails the open. A single part skips the loop.
    const QList<QByteArray> parts = relative.split('/');
    // The duplicate lets reset close each step without closing the caller's folderFd.
    Fd at(::dup(folderFd));
    for (qsizetype i = 0; i + 1 < parts.size() && at.get() >= 0; ++i) {
        at.reset(::openat(at.get(), parts[i].constData(),
                          O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    if (at.get() < 0) {
        return -1;
    }
    return ::openat(at.get(), parts.last().constData(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
}

bool isWithin(const QString& real, const QString& root) {
    // A slash is added before the prefix test, so "/docs/ann" holds "/docs/ann/x" but not
    // "/docs/anna".
    return real == root || real.startsWith(withTrailingSlash(root));
}

}  // namespace

UserFolder::UserFolder(QString name, QString path)
    : m_name(std::move(name)), m_path(std::move(path)) {}

std::optional<UserFolder> UserFolder::of(const QString& documentFolder, const QString& name) {
    // A name that isSafeName rejects gives no folder. Otherwise m_path always ends with "/", which
    // origFolder, sizedFolder, trashFolder and relative rely on.
    if (!isSafeName(name)) {
        return std::nullopt;
    }
    return UserFolder(
        name, withTrailingSlash(joinPath(QDir::fromNativeSeparators(documentFolder), name)));
}

QString UserFolder::origFolder() const {
    return m_path + kOrigName + QLatin1Char('/');
}

QString UserFolder::sizedFolder() const {
    return m_path + kSizedFolder + QLatin1Char('/');
}

QString UserFolder::trashFolder() const {
    return m_path + kTrashFolder + QLatin1Char('/');
}

bool UserFolder::exists() const {
    return isExistingFolder(m_path);
}

UploadFolders UserFolder::places(const QString& subPath) const {
    QString sub = subPath;
    // Backslashes count as separators: "trips\summer" gives ".../ann/trips/summer/" and
    // ".../ann/trips/summer/orig/".
    sub.replace(QLatin1Char('\\'), QLatin1Char('/'));
    UploadFolders folders;
    folders.userFolder = withTrailingSlash(joinPath(m_path, sub));
    folders.origFolder = folders.userFolder + kOrigName + QLatin1Char('/');
    return folders;
}

std::optional<QString> UserFolder::relative(const QString& path) const {
    QString rest = path;
    // A path under the folder loses that prefix, and the folder itself written without its slash
    // becomes empty. Any other absolute path lies outside, and a relative path is taken as already
    // below the folder.
    if (rest.startsWith(m_path)) {
        rest = rest.mid(m_path.size());
    } else if (rest == m_path.chopped(1)) {
        rest.clear();
    } else if (rest.startsWith(QLatin1Char('/'))) {
        return std::nullopt;
    }
    QStringList kept;
    // Empty and "." parts are dropped and any ".." refuses the path: "/docs/ann/./a//b" gives
    // "a/b", while "a/../b" gives nothing.
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QLatin1String("..")) {
            return std::nullopt;
        }
        if (part != QLatin1String(".")) {
            kept.append(part);
        }
    }
    return kept.join(QLatin1Char('/'));
}

QString UserFolder::realPath() const {
    return QFileInfo(m_path).canonicalFilePath();
}

bool UserFolder::holds(const QString& path) const {
    const std::optional<QString> inside = relative(path);
    if (!inside) {
        return false;
    }
    const QString root = realPath();
    if (root.isEmpty()) {
        return true;  // no folder yet, so no link in it either
    }
    // For a path not on disk yet, the walk climbs to its nearest existing ancestor.
    // "/docs/ann/new/x.jpg" tries "new/x.jpg", then "new", then "/docs/ann", and the real path of
    // what it finds must lie within the root.
    QString at = inside->isEmpty() ? m_path : m_path + *inside;
    while (true) {
        const QByteArray name = QFile::encodeName(at);
        struct stat status {};
        if (::lstat(name.constData(), &status) == 0) {
            char real[PATH_MAX];
            if (::realpath(name.constData(), real) == nullptr) {
                return false;  // a link that leads nowhere
            }
            return isWithin(QFile::decodeName(real), root);
        }
        // Errors other than a missing part, such as no permission, refuse the path.
        if (errno != ENOENT && errno != ENOTDIR) {
            return false;
        }
        // Not there yet: it will lie where its folder lies.
        const qsizetype slash = at.lastIndexOf(QLatin1Char('/'), at.size() - 2);
        // The climb stops at the folder itself: its path without the slash is the last one tried.
        if (slash < 0 || slash < m_path.size() - 1) {
            return false;
        }
        at = at.left(slash);
    }
}

bool UserFolder::makeFolder(const QString& folder) const {
    const std::optional<QString> inside = relative(folder);
    // The user folder itself is made with mkpath when it is missing. Every part below it is made
    // through descriptors.
    if (!inside || (!exists() && !QDir().mkpath(m_path))) {
        return false;
    }
    const Fd root(::open(QFile::encodeName(m_path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        return false;
    }
    const QStringList parts = inside->split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Fd at(::dup(root.get()));
    for (qsizetype i = 0; i < parts.size() && at.get() >= 0; ++i) {
        const QByteArray part = QFile::encodeName(parts[i]);
        // EEXIST is accepted so that parts already there are used as they are. Each part is made
        // in a folder that was opened beneath the root.
        if (::mkdirat(at.get(), part.constData(), 0777) != 0 && errno != EEXIST) {
            return false;
        }
        // The next part is opened from the user folder, so a link on the way is followed only
        // while it stays inside.
        at.reset(openBeneath(root.get(),
                             QFile::encodeName(parts.mid(0, i + 1).join(QLatin1Char('/'))),
                             O_PATH | O_DIRECTORY, 0));
    }
    // False when any part could not be opened beneath the user folder, for example a link that
    // leads out.
    return at.get() >= 0;
}

int UserFolder::open(const QString& file, int flags, mode_t mode) const {
    const std::optional<QString> inside = relative(file);
    if (!inside) {
        // EXDEV is set so that a caller reading errno sees why a path outside the folder was
        // refused.
        errno = EXDEV;
        return -1;
    }
    const Fd root(::open(QFile::encodeName(m_path).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) {
        return -1;
    }
    // An empty relative path opens the user folder itself as ".". The caller owns the returned
    // descriptor.
    return openBeneath(root.get(), inside->isEmpty() ? QByteArray(".") : QFile::encodeName(*inside),
                       flags, mode);
}

std::optional<qint64> UserFolder::fileSize(const QString& file) const {
    // An O_PATH descriptor is enough for fstat. A folder or any other entry that is not a regular
    // file gives no size.
    const Fd fd(open(file, O_PATH));
    struct stat status {};
    if (fd.get() < 0 || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return static_cast<qint64>(status.st_size);
}

bool UserFolder::dropLink(const QString& file) const {
    const std::optional<QString> inside = relative(file);
    // An empty relative path is the user folder itself, which is never removed.
    if (!inside || inside->isEmpty()) {
        return false;
    }
    const qsizetype slash = inside->lastIndexOf(QLatin1Char('/'));
    // The parent folder is opened beneath the user folder, and only the last part is looked at
    // inside it.
    const Fd folder(open(slash < 0 ? QString() : inside->left(slash), O_PATH | O_DIRECTORY));
    const QByteArray name = QFile::encodeName(inside->mid(slash + 1));
    struct stat status {};
    if (folder.get() < 0 ||
        ::fstatat(folder.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return true;  // nothing there, or no folder to hold it yet
    }
    // fstatat with AT_SYMLINK_NOFOLLOW sees the link rather than its target. Only a symbolic link
    // is unlinked; a regular file or folder is left in place and still counts as success.
    return !S_ISLNK(status.st_mode) || ::unlinkat(folder.get(), name.constData(), 0) == 0;
}

void UserFolder::keepInside(GalleryPicture& picture) const {
    if (picture.kind == GalleryPictureKind::None) {
        return;
    }
    // An original outside the folder resets the whole picture to kind None, so nothing is made
    // from it.
    if (!holds(picture.source)) {
        picture = GalleryPicture{};
        return;
    }
    // Each made name that lies outside is cleared on its own; the original and the other names
    // stay.
    for (QString* out : {&picture.out, &picture.screen, &picture.doubleHeight}) {
        if (!out->isEmpty() && !holds(*out)) {
            out->clear();
        }
    }
}

}  // namespace korvale::library
