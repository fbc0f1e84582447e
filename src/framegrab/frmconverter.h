#pragma once

#include "frmoption.h"
#include "videodecoder.h"

#include <QString>

#include <memory>

namespace korvale::framegrab {

// Makes the still of a video: a 220 x 128 JPEG of the picture nearest to the middle of the
// video, fitted into sky-blue bands. One object lives for the whole run; it keeps its decoder
// and preview between grabs, with a file open only during one grab.
class FrmConverter {
public:
    static constexpr int kJpegQuality = 80;
    static constexpr const char* kStillFormat = "jpeg";

    enum class GrabResult {
        NoSuchFile,  // FFileName names no existing file; nothing written
        CannotOpen,  // the video could not be opened; nothing written
        Written,     // the still was written to FFileFrame
    };

    FrmConverter();
    ~FrmConverter();
    FrmConverter(const FrmConverter&) = delete;
    FrmConverter& operator=(const FrmConverter&) = delete;

    // The video to read and the still to write, set before each grab.
    QString FFileName;
    QString FFileFrame;

    // The grab. Throws FrameGrabError when the still cannot be written (the video is closed
    // first); a video that cannot be found or opened is passed over without a word.
    void btnAddClick();
    // The same grab, telling what happened.
    GrabResult grab();

    // Why the last video could not be opened.
    QString lastErrMsg() const { return m_decoder.lastErrMsg(); }
    // The preview of the last grab; null before the first one.
    const FrmOption* option() const { return m_option.get(); }


private:
    void writeStill(const QImage& canvas) const;

    VideoDecoder m_decoder;
    std::unique_ptr<FrmOption> m_option;
};

}  // namespace korvale::framegrab
