#pragma once

#include "framegrab/middleframe.h"
#include "framegrab/stillcanvas.h"
#include "framegrab/videodecoder.h"

#include <QString>

namespace korvale::framegrab {

// Makes the still of a video: a 220 x 128 JPEG of the picture from the middle of the video,
// fitted into sky-blue bands. One object serves a whole run: it keeps its decoder between
// stills, with a file open only while one still is made, and the step count of the last file
// (see findMiddleFrame).
// Writes `image` as a JPEG of the still's quality to `fileName`, under a temporary name that
// replaces the file only when complete. Throws FrameGrabError when it cannot.
void writeJpegFile(const QImage& image, const QString& fileName);

class StillMaker {
public:
    static constexpr int kJpegQuality = 80;
    static constexpr const char* kStillFormat = "jpeg";

    enum class Result {
        NoSuchFile,  // `video` names no existing file; nothing written
        CannotOpen,  // the video could not be opened; nothing written
        TooLarge,    // the video's pictures are beyond the decoder's bound; nothing written
        Written,     // the still was written
    };

    StillMaker() = default;
    StillMaker(const StillMaker&) = delete;
    StillMaker& operator=(const StillMaker&) = delete;

    // Makes the still of `video` into `still` (with an empty name: the still is drawn but not
    // written). Throws FrameGrabError when the still cannot be written (the video is closed
    // first).
    Result make(const QString& video, const QString& still);

    // Why the last video could not be opened or was refused.
    QString openError() const { return m_refusal.isEmpty() ? m_decoder.lastError() : m_refusal; }
    // Of the last still written: whether its file had a video stream, and whether a picture of
    // it was drawn (a video of which no picture decodes gives sky blue only).
    bool lastHadVideo() const { return m_lastHadVideo; }
    bool lastHasPicture() const { return m_lastHasPicture; }
    // The picture of the last still, before JPEG compression.
    const QImage& lastPicture() const { return m_canvas.image(); }
    // The video picture the last still shows, at its own size; null when it shows none.
    const VideoPicture& lastFrame() const { return m_lastFrame; }

private:
    void reachMiddle(const MiddleFrame& middle);
    void drawLastPicture();
    void writeStill(const QString& still) const;

    VideoDecoder m_decoder;
    StillCanvas m_canvas;
    VideoPicture m_lastFrame;
    int m_stepsBefore = kInitialStepCount;
    QString m_refusal;
    bool m_lastHadVideo = false;
    bool m_lastHasPicture = false;
};

}  // namespace korvale::framegrab
