#pragma once

#include "videodecoder.h"
#include "videopicture.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <limits>

namespace korvale::framegrab {

// The seek slider of the preview: a position between 0 and its maximum, and an enabled flag.
struct Slider {
    static constexpr int kInitialMaximum = 10;

    int position = 0;
    int maximum = kInitialMaximum;
    bool enabled = true;
};

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4). Values
// outside the 64-bit range and non-numbers give the nearest bound and 0.
std::int64_t roundHalfEven(double value);

// Where a picture of `source` size goes when fitted into `canvas` with its aspect ratio kept;
// the bands around it stay free. Empty when the picture has no pixels.
QRect fittedRect(QSize source, QSize canvas);

// The preview that finds a picture in a video: a decoder, a seek slider moved in steps, and
// the canvas the picture is drawn into. It works off-screen; nothing is ever shown.
class FrmOption {
public:
    static constexpr int kCanvasWidth = 220;
    static constexpr int kCanvasHeight = 128;
    static constexpr QRgb kBackground = qRgb(166, 202, 240);  // sky blue
    // Still pictures have no time line to seek in.
    static constexpr const char* kStillPictureFormat = "image2";
    static constexpr std::int64_t kNoFirstPts = std::numeric_limits<std::int64_t>::max();
    // Seek steps a second for a file without video.
    static constexpr double kStepsPerSecondWithoutVideo = 10.0;

    FrmOption();

    // Takes `decoder` (opened, not owned) as the video to show: resets the preview (partly when
    // it shows the same file as the decoder set before), sets up the seek steps and shows the
    // first picture.
    void setDecoder(VideoDecoder& decoder);
    // Moves the slider as the user would; a changed position runs the slider-move handler.
    void setSliderPosition(int position);

    const QImage& canvas() const { return Image1; }
    const Slider& slider() const { return TrackBar1; }
    // True when the canvas holds a decoded picture since the last reset.
    bool hasPicture() const { return !FBitmap.isNull(); }
    // True when the video set last has a video stream.
    bool hasVideo() const { return FVideoStreamIndex >= 0; }
    std::int64_t duration() const { return FDuration; }
    int frames() const { return FFrames; }
    std::int64_t currentPts() const { return FCurrentPTS; }
    std::int64_t firstPts() const { return FFirstPTS; }
    int lastPosition() const { return FLastPosition; }

private:
    void reset(bool full);
    void setupSlider();
    void setSliderMaximum(int maximum);
    void showNextFrame();
    void showCurrentFrame();
    void drawFitted(const VideoPicture& picture);
    void TrackBar1Change();

    VideoDecoder* FDecoder = nullptr;
    VideoPicture FBitmap;
    std::int64_t FDuration = 0;
    int FFrames = 0;
    bool FChanging = false;
    std::int64_t FCurrentPTS = 0;
    int FLastPosition = 0;
    std::int64_t FFirstPTS = kNoFirstPts;
    int FVideoStreamIndex = 0;
    int FAudioStreamIndex = 0;

    QImage Image1;
    Slider TrackBar1;
};

}  // namespace korvale::framegrab
