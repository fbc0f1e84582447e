// The entry points of the loadable video-still module. The program loads it on first use, so
// FFmpeg and everything it links stay out of a server that never meets a video.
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
// FrameGrabError (a std::runtime_error) when the still cannot be written.
Q_DECL_EXPORT void korvaleMakeStill(const QString& video, const QString& still) {
    static korvale::framegrab::StillMaker maker;
    maker.make(video, still);
}
}
