// The entry points of the loadable video-still module. The program loads it on first use, so
// FFmpeg and everything it links stay out of a server that never meets a video.
#include "frmconverter.h"
#include "makestill.h"

#include <QString>
#include <QTextStream>

extern "C" {

Q_DECL_EXPORT int korvale_framegrab_make_still(const QString& video, const QString& out,
                                               QString* errorText) {
    QTextStream err(errorText);
    return korvale::framegrab::runMakeStillCommand(video, out, err);
}

// One converter for the whole run: it keeps its decoder and preview between grabs.
// Throws FrameGrabError (a std::runtime_error) when the still cannot be written.
Q_DECL_EXPORT void korvale_framegrab_grab(const QString& video, const QString& frame) {
    static korvale::framegrab::FrmConverter converter;
    converter.FFileName = video;
    converter.FFileFrame = frame;
    converter.btnAddClick();
}
}
