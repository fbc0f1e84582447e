#include "makestill.h"

#include "framegraberror.h"
#include "frmconverter.h"

namespace korvale::framegrab {

int runMakeStillCommand(const QString& video, const QString& out, QTextStream& err) {
    FrmConverter converter;
    converter.FFileName = video;
    converter.FFileFrame = out;
    try {
        switch (converter.grab()) {
            case FrmConverter::GrabResult::NoSuchFile:
                err << "korvale: cannot read video \"" << video << "\": no such file\n";
                err.flush();
                return kMakeStillUnreadableVideo;
            case FrmConverter::GrabResult::CannotOpen:
                err << "korvale: cannot read video \"" << video << "\": " << converter.lastErrMsg()
                    << "\n";
                err.flush();
                return kMakeStillUnreadableVideo;
            case FrmConverter::GrabResult::Written:
                break;
        }
    } catch (const FrameGrabError& error) {
        err << "korvale: cannot write still: " << QString::fromStdString(error.what()) << "\n";
        err.flush();
        return kMakeStillWriteFailed;
    }
    const FrmOption* option = converter.option();
    if (option != nullptr && option->hasVideo() && !option->hasPicture()) {
        err << "korvale: no picture could be decoded from video \"" << video << "\"; \"" << out
            << "\" shows the background only\n";
        err.flush();
        return kMakeStillNoPicture;
    }
    return kMakeStillOk;
}

}  // namespace korvale::framegrab
