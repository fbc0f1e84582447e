#include "stillmodule.h"

#include <QCoreApplication>
#include <QLibrary>

#include <stdexcept>

namespace korvale::framegrab {

namespace {

using MakeStillFunction = int (*)(const QString&, const QString&, QString*);
using GrabFunction = void (*)(const QString&, const QString&);

struct Module {
    QLibrary library;
    MakeStillFunction makeStill = nullptr;
    GrabFunction grab = nullptr;
    bool tried = false;
    QString error;
};

Module& module() {
    static Module loaded;
    if (!loaded.tried) {
        loaded.tried = true;
        loaded.library.setFileName(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                                   StillModule::kModuleName);
        if (!loaded.library.load()) {
            // Not beside the program: the library search path.
            loaded.library.setFileName(StillModule::kModuleName);
            loaded.library.load();
        }
        loaded.makeStill = reinterpret_cast<MakeStillFunction>(
            loaded.library.resolve("korvale_framegrab_make_still"));
        loaded.grab =
            reinterpret_cast<GrabFunction>(loaded.library.resolve("korvale_framegrab_grab"));
        if (!loaded.makeStill || !loaded.grab) {
            loaded.error =
                QStringLiteral("cannot load the video module: ") + loaded.library.errorString();
        }
    }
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
    return loaded.makeStill(video, out, errorText);
}

void StillModule::grab(const QString& video, const QString& frame) {
    const Module& loaded = module();
    if (!loaded.error.isEmpty()) {
        throw std::runtime_error(loaded.error.toStdString());
    }
    loaded.grab(video, frame);
}

}  // namespace korvale::framegrab
