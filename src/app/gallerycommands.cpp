#include "app/gallerycommands.h"

#include "library/gallerypicturemaker.h"
#include "library/libraryerror.h"
#include "library/thumbnail.h"
#include "library/uploadfiles.h"
#include "library/userfolders.h"
#include "settings/settings.h"

#include <QDir>
#include <QSet>

namespace korvale::app {

namespace {

// The user folders to look through: those with an "orig" folder.
QStringList userFoldersToRebuild(const QString& documentFolder, const QString& user) {
    const QDir root(documentFolder);
    if (!user.isEmpty()) {
        return root.exists(user + QStringLiteral("/orig")) ? QStringList{user} : QStringList{};
    }
    QStringList folders;
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        if (root.exists(name + QStringLiteral("/orig"))) {
            folders.append(name);
        }
    }
    return folders;
}

}  // namespace

int runMakeThumbnailCommand(const QString& picture, const QString& out, int height,
                            QTextStream& err) {
    try {
        library::makeThumbnail(picture, out, height);
    } catch (const library::LibraryError& error) {
        err << "korvale: " << error.what() << Qt::endl;
        return 1;
    }
    return 0;
}

int runRebuildGalleryCommand(const settings::Settings& settings, const QString& user,
                             QTextStream& out, QTextStream& err) {
    const QString documentFolder = settings.documentFolder();
    if (!user.isEmpty() && !library::isSafeName(user)) {
        err << "korvale: '" << user << "' is not a user folder name" << Qt::endl;
        return 1;
    }
    const QStringList folders = userFoldersToRebuild(documentFolder, user);
    if (!user.isEmpty() && folders.isEmpty()) {
        err << "korvale: " << documentFolder << '/' << user << " has no orig folder" << Qt::endl;
        return 1;
    }

    // First the list of what is missing, so the progress can say how far it is.
    QList<library::GalleryPicture> missing;
    for (const QString& folder : folders) {
        const library::UploadFolders place = library::uploadFolders(documentFolder, folder);
        QSet<QString> present;
        for (const QString& name : QDir(place.userFolder).entryList(QDir::Files)) {
            present.insert(name.toLower());
        }
        for (const QString& name : QDir(place.origFolder).entryList(QDir::Files, QDir::Name)) {
            const library::GalleryPicture picture = library::chunkedUploadPicture(place, name);
            const QString pictureName = picture.out.mid(place.userFolder.size());
            if (picture.kind != library::GalleryPictureKind::None &&
                !present.contains(pictureName.toLower())) {
                present.insert(pictureName.toLower());  // one picture for photo.png and photo.gif
                missing.append(picture);
            }
        }
    }

    int failed = 0;
    const int height = settings.thumbnailHeight();
    for (qsizetype i = 0; i < missing.size(); ++i) {
        const library::GalleryPicture& picture = missing[i];
        out << '[' << (i + 1) << '/' << missing.size() << "] "
            << QDir(documentFolder).relativeFilePath(picture.out);
        out.flush();
        const library::PictureOutcome outcome =
            library::GalleryPictureMaker::makeNow(picture, height);
        if (outcome.failed) {
            ++failed;
            out << ": failed: " << outcome.error << Qt::endl;
        } else {
            out << Qt::endl;
        }
    }
    const qsizetype made = missing.size() - failed;
    out << "Made " << made << (made == 1 ? " gallery picture in " : " gallery pictures in ")
        << folders.size() << (folders.size() == 1 ? " user folder" : " user folders");
    if (failed > 0) {
        out << "; " << failed << " failed";
    }
    out << '.' << Qt::endl;
    return failed == 0 ? 0 : 1;
}

}  // namespace korvale::app
