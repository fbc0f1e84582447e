#include "stillmaker.h"

#include <QCoreApplication>
#include <QLibrary>

#include <stdexcept>

namespace korvale::framegrab {

namespace {

using MakeStillFn = int (*)(const QString&, const QString&, QString*);
using GrabFn = void (*)(const QString&, const QString&);

struct Module {
    QLibrary library;
    MakeStillFn makeStill = nullptr;
    GrabFn grab = nullptr;
    bool tried = false;
    QString error;
};

Module& module() {
    static Module m;
    if (!m.tried) {
        m.tried = true;
        m.library.setFileName(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                              StillMaker::kModuleName);
        if (!m.library.load()) {
            // Not beside the program: the library search path.
            m.library.setFileName(StillMaker::kModuleName);
            m.library.load();
        }
        m.makeStill =
            reinterpret_cast<MakeStillFn>(m.library.resolve("korvale_framegrab_make_still"));
        m.grab = reinterpret_cast<GrabFn>(m.library.resolve("korvale_framegrab_grab"));
        if (!m.makeStill || !m.grab) {
            m.error = QStringLiteral("cannot load the video module: ") + m.library.errorString();
        }
    }
    return m;
}

}  // namespace

bool StillMaker::load(QString* error) {
    const Module& m = module();
    if (error) {
        *error = m.error;
    }
    return m.error.isEmpty();
}

int StillMaker::makeStillCommand(const QString& video, const QString& out, QString* errorText) {
    const Module& m = module();
    if (!m.error.isEmpty()) {
        *errorText = QStringLiteral("korvale: ") + m.error + QLatin1Char('\n');
        return 1;
    }
    return m.makeStill(video, out, errorText);
}

void StillMaker::grab(const QString& video, const QString& frame) {
    const Module& m = module();
    if (!m.error.isEmpty()) {
        throw std::runtime_error(m.error.toStdString());
    }
    m.grab(video, frame);
}

}  // namespace korvale::framegrab
