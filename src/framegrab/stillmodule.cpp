/*
 * Forwards still making to a shared library loaded at run time, whose four entry points are
 * resolved once, by whichever thread calls first. Every public function goes through module(), and
 * when loading or resolving failed the stored error text is what each reports instead of calling a
 * null pointer: the command returns status 1, the still functions throw std::runtime_error, the
 * creation time gives nothing, and load returns false.
 */
#include "framegrab/stillmodule.h"

#include <QCoreApplication>
#include <QLibrary>

#include <mutex>
#include <stdexcept>

namespace korvale::framegrab {

namespace {

using CommandFunction = int (*)(const QString&, const QString&, QString*);
using MakeStillFunction = void (*)(const QString&, const QString&);
using MakePicturesFunction = void (*)(const QString&, const StillPictures&, QString*);
using CreationTimeFunction = bool (*)(const QString&, qint64*);

struct Module {
    QLibrary library;
    CommandFunction makeStillCommand = nullptr;
    MakeStillFunction makeStill = nullptr;
    MakePicturesFunction makePictures = nullptr;
    CreationTimeFunction creationTime = nullptr;
    QString error;
};

// Loaded once, by whichever thread asks first: stills are made on worker threads.
Module& module() {
    static Module loaded;
    static std::once_flag once;
    // call_once makes concurrent first callers wait for one load; its outcome, failure included,
    // is kept for the run and never retried.
    std::call_once(once, [] {
        loaded.library.setFileName(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                   StillModule::kModuleName);
        // The directory of the program is tried before the plain name, which the library search
        // path resolves.
        if (!loaded.library.load()) {
            // Not beside the program: the library search path.
            loaded.library.setFileName(StillModule::kModuleName);
            loaded.library.load();
        }
        loaded.makeStillCommand =
            reinterpret_cast<CommandFunction>(loaded.library.resolve("korvaleMakeStillCommand"));
        loaded.makeStill =
            reinterpret_cast<MakeStillFunction>(loaded.library.resolve("korvaleMakeStill"));
        loaded.makePictures = reinterpret_cast<MakePicturesFunction>(
            loaded.library.resolve("korvaleMakeStillPictures"));
        loaded.creationTime = reinterpret_cast<CreationTimeFunction>(
            loaded.library.resolve("korvaleVideoCreationTime"));
        // One missing entry point fails the whole module, so no call goes through even when the
        // others resolved.
        if (!loaded.makeStillCommand || !loaded.makeStill || !loaded.makePictures ||
            !loaded.creationTime) {
            loaded.error =
                QStringLiteral("cannot load the video module: ") + loaded.library.errorString();
        }
    });
    return loaded;
}

}  // namespace

bool StillModule::load(QString* error) {
    const Module& loaded = module();
    if (error) {
        *error = loaded.error;
    }
    return loaded.error.isEmpty();
}

int StillModule::makeStillCommand(const QString& video, const QString& out, QString* errorText) {
    const Module& loaded = module();
    if (!loaded.error.isEmpty()) {
        *errorText = QStringLiteral("korvale: ") + loaded.error + QLatin1Char('\n');
        return 1;
    }
    return loaded.makeStillCommand(video, out, errorText);
}

void StillModule::makeStill(const QString& video, const QString& still) {
    const Module& loaded = module();
    if (!loaded.error.isEmpty()) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    loaded.makeStill(video, still);
}

QString StillModule::makeStillPictures(const QString& video, const StillPictures& pictures) {
    const Module& loaded = module();
    if (!loaded.error.isEmpty()) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    // Left empty unless the module reports why the other sizes could not be made.
    QString sizedError;
    loaded.makePictures(video, pictures, &sizedError);
    return sizedError;
}

std::optional<qint64> StillModule::videoCreationTime(const QString& video) {
    const Module& loaded = module();
    qint64 ms = 0;
    // Short-circuiting keeps the null creationTime pointer from being called when the module did
    // not load.
    if (!loaded.error.isEmpty() || !loaded.creationTime(video, &ms)) {
        return std::nullopt;
    }
    return ms;
}

}  // namespace korvale::framegrab
