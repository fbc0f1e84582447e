/*
 * Finds the original file a gallery thumbnail stands for, and lists and reads the files the
 * gallery pages need. A name's stem (the part before its last dot) is joined with a fixed list of
 * endings, which are tried in order. OriginalFinder lists one folder once and matches a name
 * exactly first, then with letter case ignored. findOriginalFile wraps it for a single path, while
 * galleryOriginalOf probes the disk name by name without any listing. The other functions read a
 * file whole (throwing LibraryError when that fails), list a folder's thumbnails or sub-folders,
 * and sort folder names into an order that holds from call to call.
 */
#include "library/galleryfiles.h"

#include "library/libraryerror.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace korvale::library {

namespace {

constexpr char kThumbnailEnding[] = ".jpg";

// The part before the last dot, or the whole name when it has no dot: "a.b.jpg" gives "a.b", and
// ".hidden" gives an empty stem because its dot sits at index 0.
QString stemOf(const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? fileName : fileName.left(dot);
}

}  // namespace

const QStringList& originalExtensions() {
    // Built once, on the first call. The order decides the result, since lookups return the first
    // ending that exists: a stem with both ".jpg" and ".heic" gives the ".jpg".
    static const QStringList kExtensions = {
        QStringLiteral(".mpg"),
        QStringLiteral(".avi"),
        QStringLiteral(".mpeg"),
        QStringLiteral(".m4v"),
        QStringLiteral(".jpg"),
        QStringLiteral(".png"),
        QStringLiteral(".tiff"),
        QStringLiteral(".bmp"),
        QStringLiteral(".ico"),
        // What phones and cameras write, after the classic endings so their preference holds.
        QStringLiteral(".gif"),
        QStringLiteral(".jpeg"),
        QStringLiteral(".webp"),
        QStringLiteral(".tif"),
        QStringLiteral(".mp4"),
        QStringLiteral(".mov"),
        QStringLiteral(".mkv"),
        QStringLiteral(".webm"),
        // Phones' HEIF pictures, last: a stem with a JPEG as well shows the JPEG as before.
        QStringLiteral(".heic"),
        QStringLiteral(".heif"),
        QStringLiteral(".avif"),
    };
    return kExtensions;
}

bool isExistingFolder(const QString& path) {
    return !path.isEmpty() && QFileInfo(path).isDir();
}

OriginalFinder::OriginalFinder(const QString& folder) {
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // Every spelling found is kept under its lower-case key, so "A.JPG" and "a.jpg" both land
        // under "a.jpg" in the order they are listed.
        m_byLowerName[name.toLower()].append(name);
    }
}

QString OriginalFinder::find(const QString& fileName, const QStringList& extensions) const {
    const QString stem = stemOf(fileName);
    const QString lowerStem = stem.toLower();
    for (const QString& extension : extensions) {
        // The key is the lower-case stem plus the lower-case ending: "Photo.jpg" tried with ".PNG"
        // looks up "photo.png".
        const auto spellings = m_byLowerName.constFind(lowerStem + extension.toLower());
        if (spellings == m_byLowerName.cend()) {
            continue;
        }
        const QString exact = stem + extension;
        // The exact spelling wins when it is listed. Otherwise the first spelling listed is
        // returned: stem "Photo" with ".png" returns "PHOTO.PNG" when only that file is present.
        return spellings->contains(exact) ? exact : spellings->front();
    }
    return {};
}

QString findOriginalFile(const QString& fileName, const QStringList& extensions) {
    // The folder part keeps its trailing slash, so it can be put in front of the found name. With
    // no slash, slash is -1, the folder part is empty and "." is listed: "up/a.jpg" looks in "up/"
    // and may give "up/a.png".
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    const QString folder = fileName.left(slash + 1);
    const QString found = OriginalFinder(slash < 0 ? QStringLiteral(".") : folder)
                              .find(fileName.mid(slash + 1), extensions);
    return found.isEmpty() ? fileName : folder + found;
}

bool hasOriginalEnding(const QString& name) {
    return std::any_of(originalExtensions().cbegin(), originalExtensions().cend(),
                       [&name](const QString& e) { return name.endsWith(e, Qt::CaseInsensitive); });
}

QString galleryOriginalOf(const QString& origFolder, const QString& thumbnail,
                          const QString& present, const QString& skip) {
    const QString stem = stemOf(thumbnail);
    const auto isOriginal = [&](const QString& name) {
        // `skip` is tested first, so a name that is both `present` and `skip` does not count. A
        // `present` name counts without touching the disk.
        return name != skip && (name == present || QFileInfo(origFolder + name).isFile());
    };
    for (const QString& extension : originalExtensions()) {
        // Only two spellings per ending are probed, as listed and in capitals: stem "IMG_1" tries
        // "IMG_1.mpg" and then "IMG_1.MPG", never a mixed case such as ".Jpg".
        for (const QString& name : {stem + extension, stem + extension.toUpper()}) {
            if (isOriginal(name)) {
                return name;
            }
        }
    }
    // The fallback for a thumbnail named after its whole original: "photo.png.jpg" has stem
    // "photo.png", which ends like an original, so that name itself is checked.
    return hasOriginalEnding(stem) && isOriginal(stem) ? stem : QString();
}

QByteArray readWholeFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw LibraryError(
            QStringLiteral("Unable to read %1: %2").arg(fileName, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    // readAll does not throw, so a read that fails partway shows up only here, in the device's
    // error state.
    if (file.error() != QFileDevice::NoError) {
        throw LibraryError(
            QStringLiteral("Unable to read %1: %2").arg(fileName, file.errorString()));
    }
    return bytes;
}

QByteArray fileAsBase64(const QString& fileName) {
    return readWholeFile(fileName).toBase64();
}

QStringList thumbnailNames(const QString& userFolder) {
    QStringList names;
    QDirIterator it(userFolder, QDir::Files | QDir::Hidden);
    while (it.hasNext()) {
        it.next();
        const QString name = it.fileName();
        // A ".JPG" file counts as a thumbnail too.
        if (name.endsWith(QLatin1String(kThumbnailEnding), Qt::CaseInsensitive)) {
            names.append(name);
        }
    }
    return names;
}

QStringList subFolderNames(const QString& folder) {
    QStringList names;
    QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        names.append(it.fileName());
    }
    return names;
}

void sortFolderNames(QStringList& names) {
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        const int byCase = a.compare(b, Qt::CaseInsensitive);
        // Ties under the case-blind compare are broken by the exact UTF-16 compare, so "Abc" comes
        // before "abc". This makes the order total, which std::sort needs for a repeatable result.
        return byCase != 0 ? byCase < 0 : a < b;
    });
}

}  // namespace korvale::library
