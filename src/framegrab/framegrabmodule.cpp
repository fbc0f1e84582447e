// The entry points of the loadable video-still module. The program loads it on first use, so
// FFmpeg and everything it links stay out of a server that never meets a video.
#include "framegrab/framegraberror.h"
#include "framegrab/makestill.h"
#include "framegrab/stillmaker.h"

#include <QString>
#include <QTextStream>

extern "C" {

Q_DECL_EXPORT int korvaleMakeStillCommand(const QString& video, const QString& out,
                                          QString* errorText) {
    QTextStream err(errorText);
    return korvale::framegrab::runMakeStillCommand(video, out, err);
}

// One still maker for the whole run: it keeps its decoder and the last step count between
// stills. A video that is missing or cannot be opened is passed over without a word; throws
// FrameGrabError (a std::runtime_error) when the still cannot be written, or when the video's
// pictures are too large to make one of.
Q_DECL_EXPORT void korvaleMakeStill(const QString& video, const QString& still) {
    static korvale::framegrab::StillMaker maker;
    if (maker.make(video, still) == korvale::framegrab::StillMaker::Result::TooLarge) {
        throw korvale::framegrab::FrameGrabError(
            QStringLiteral("Unable to read the video %1: %2").arg(video, maker.openError()));
    }
}
}
