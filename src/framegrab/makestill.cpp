/*
 * Makes one still with a StillMaker and turns its outcome into an exit status. Each failure writes
 * one line to err, flushed before returning.
 */
#include "framegrab/makestill.h"

#include "framegrab/framegraberror.h"
#include "framegrab/stillmaker.h"

namespace korvale::framegrab {

int runMakeStillCommand(const QString& video, const QString& out, QTextStream& err) {
    StillMaker maker;
    try {
        switch (maker.make(video, out)) {
            case StillMaker::Result::NoSuchFile:
                err << "korvale: cannot read video \"" << video << "\": no such file\n";
                err.flush();
                return kMakeStillUnreadableVideo;
            case StillMaker::Result::CannotOpen:
            // A picture size that is too large counts as an unreadable video, with the maker's
            // reason.
            case StillMaker::Result::TooLarge:
                err << "korvale: cannot read video \"" << video << "\": " << maker.openError()
                    << "\n";
                err.flush();
                return kMakeStillUnreadableVideo;
            case StillMaker::Result::Written:
                break;
        }
    } catch (const FrameGrabError& error) {
        err << "korvale: cannot write still: " << QString::fromStdString(error.what()) << "\n";
        err.flush();
        return kMakeStillWriteFailed;
    }
    // The file was written, but a video with a stream gave no picture, so it shows only the
    // background.
    if (maker.lastHadVideo() && !maker.lastHasPicture()) {
        err << "korvale: no picture could be decoded from video \"" << video << "\"; \"" << out
            << "\" shows the background only\n";
        err.flush();
        return kMakeStillNoPicture;
    }
    return kMakeStillOk;
}

}  // namespace korvale::framegrab
