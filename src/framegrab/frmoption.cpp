/*
 * Off-screen preview that finds a picture in a video. setDecoder resets the state, takes the
 * duration and a step count from the decoder, decodes the first picture and rescales the slider to
 * the new count. A slider move through setSliderPosition runs TrackBar1Change, which decodes one
 * picture on, steps one back, or seeks and decodes on to the target time; each picture is then
 * drawn fitted onto the sky-blue canvas. FChanging stops a move made by showCurrentFrame from
 * decoding again, and FLastPosition keeps the last handled position so that one-step moves can
 * decode instead of seek.
 */
#include "frmoption.h"

#include <algorithm>
#include <cfenv>
#include <cmath>

namespace korvale::framegrab {

namespace {

// Saturates instead of wrapping, so 3,000,000,000 gives the largest int.
int toInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(),
                                                     std::numeric_limits<int>::max()));
}

// Sets a flag for the lifetime of the scope, clearing it however the scope is left.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : m_flag(flag) { m_flag = true; }
    ~FlagScope() { m_flag = false; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& m_flag;
};

}  // namespace

std::int64_t roundHalfEven(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is exactly representable; anything at or above it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -kLimit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    const int previousMode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(previousMode);
    return static_cast<std::int64_t>(rounded);
}

// The longer side fills the canvas and the bands share the rest. For 1920 x 1080 into 220 x 128, a
// is about 8.727 and b is 8.4375, so width limits: (128 - 123.75) / 2 = 2.125 rounds to 2, giving
// (0, 2, 220, 124).
QRect fittedRect(QSize source, QSize canvas) {
    const int sw = source.width();
    const int sh = source.height();
    const int dw = canvas.width();
    const int dh = canvas.height();
    if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) {
        return {};
    }
    const double a = double(sw) / dw;
    const double b = double(sh) / dh;
    if (a >= b) {
        const int band = toInt(roundHalfEven((dh - sh / a) / 2));
        return QRect(0, band, dw, dh - 2 * band);
    }
    const int band = toInt(roundHalfEven((dw - sw / b) / 2));
    return QRect(band, 0, dw - 2 * band, dh);
}

FrmOption::FrmOption() : Image1(kCanvasWidth, kCanvasHeight, QImage::Format_RGB32) {
    reset(true);
}

// A partial reset keeps the duration, the step count and the first picture's time, so the same
// file keeps its steps.
void FrmOption::reset(bool full) {
    FCurrentPTS = 0;
    FBitmap.clear();
    Image1.fill(kBackground);
    // Disabled first, so the move back to 0 is not taken as a seek.
    TrackBar1.enabled = false;
    setSliderPosition(0);
    setupSlider();
    if (full) {
        FDuration = 0;
        FFrames = 0;
        FFirstPTS = kNoFirstPts;
    }
}

// Keeps the slider's share across a new maximum. For position 5 of 10 and 250 frames, x is 0.5 and
// the new position is 125.
void FrmOption::setupSlider() {
    const bool wasEnabled = TrackBar1.enabled;
    // While disabled, the position change below runs the handler without decoding or seeking.
    TrackBar1.enabled = false;
    const double x = TrackBar1.maximum >= 1 ? double(TrackBar1.position) / TrackBar1.maximum : 0.0;
    if (FFrames > 0) {
        setSliderMaximum(FFrames);
    }
    setSliderPosition(toInt(roundHalfEven(TrackBar1.maximum * x)));
    // Recorded so that the next one-step move is measured from the rescaled position.
    FLastPosition = TrackBar1.position;
    TrackBar1.enabled = wasEnabled;
}

void FrmOption::setSliderMaximum(int maximum) {
    // A negative maximum becomes 0, and a position beyond it is pulled down, which runs the
    // handler.
    TrackBar1.maximum = std::max(maximum, 0);
    if (TrackBar1.position > TrackBar1.maximum) {
        setSliderPosition(TrackBar1.maximum);
    }
}

void FrmOption::setSliderPosition(int position) {
    // A position that does not change after clamping runs nothing, so the handler only sees real
    // moves.
    const int clamped = std::clamp(position, 0, TrackBar1.maximum);
    if (clamped == TrackBar1.position) {
        return;
    }
    TrackBar1.position = clamped;
    TrackBar1Change();
}

void FrmOption::setDecoder(VideoDecoder& decoder) {
    const bool sameFile = FDecoder != nullptr && FDecoder->fileName() == decoder.fileName() &&
                          FDecoder->duration() == decoder.duration() &&
                          FDecoder->startTime() == decoder.startTime();
    // Same file means the same name, duration and start time as the decoder set before.
    reset(!sameFile);

    FDecoder = &decoder;
    FVideoStreamIndex = decoder.firstVideoStreamIndex();
    FAudioStreamIndex = decoder.firstAudioStreamIndex();

    const std::int64_t fileDuration = decoder.duration();
    const bool hasDuration = fileDuration != kNoTimeStamp;
    // A disabled slider lets moves change the position without decoding.
    TrackBar1.enabled = hasDuration && decoder.formatName() != QLatin1String(kStillPictureFormat);
    if (hasDuration) {
        FDuration = fileDuration;
    }

    const FrameRate rate = decoder.videoFrameRate();
    if (hasVideo() && rate.den > 0) {
        const std::int64_t streamDuration = decoder.videoDurationScaled();
        if (streamDuration > 0) {
            // Seconds times num, then divided by den. 10,000,000 microseconds at 30000/1001 gives
            // 299.7, which rounds to 300 steps.
            FFrames = toInt(roundHalfEven(double(streamDuration) / 1000000 * rate.num / rate.den));
        } else if (hasDuration) {
            FFrames = toInt(roundHalfEven(double(fileDuration) / 1000000 * rate.num / rate.den));
        }
    } else if (hasDuration) {
        // Also reached for a video whose frame rate has no denominator. 3.5 seconds gives 35
        // steps.
        FFrames =
            toInt(roundHalfEven(double(fileDuration) / 1000000 * kStepsPerSecondWithoutVideo));
    }

    if (hasVideo()) {
        // The first picture moves the slider on the old maximum, and setupSlider then carries that
        // share over to the new one.
        showNextFrame();
    }
    setupSlider();
}

void FrmOption::showNextFrame() {
    if (FDecoder->decode()) {
        showCurrentFrame();
    }
}

void FrmOption::showCurrentFrame() {
    FCurrentPTS = FDecoder->lastPts();
    // Set only once after a full reset, so it holds the file's first decoded picture.
    if (FFirstPTS == kNoFirstPts) {
        FFirstPTS = FCurrentPTS;
    }
    // The slider follows the decoded time. With a maximum of 250, a time of 4,000,000 out of
    // 10,000,000 gives 100; the cap holds times past the duration, and FChanging keeps this move
    // from decoding again.
    if (!FChanging && FDuration > 0) {
        FlagScope changing(FChanging);
        const double share = double(TrackBar1.maximum) * double(FCurrentPTS) / double(FDuration);
        setSliderPosition(toInt(std::min<std::int64_t>(roundHalfEven(share), TrackBar1.maximum)));
    }
    // When the copy fails, the canvas keeps what it showed before.
    if (FDecoder->copyToBitmap(FBitmap)) {
        drawFitted(FBitmap);
    }
}

void FrmOption::drawFitted(const VideoPicture& picture) {
    const QRect target = fittedRect(QSize(picture.width(), picture.height()), Image1.size());
    if (!target.isEmpty()) {
        picture.drawInto(Image1, target);
    }
}

void FrmOption::TrackBar1Change() {
    const int position = TrackBar1.position;
    const int maximum = TrackBar1.maximum;
    const auto targetTime = [&] {
        // Position share of the duration: 125 of 250 over 10,000,000 gives 5,000,000, and a
        // maximum of 0 gives 0.
        return maximum >= 1 ? roundHalfEven(double(position) / maximum * double(FDuration)) : 0;
    };
    // Without video a move only sets the current time.
    if (!hasVideo()) {
        FCurrentPTS = targetTime();
        return;
    }
    if (FChanging || !TrackBar1.enabled || position == FLastPosition || FDecoder == nullptr) {
        return;
    }
    // The last handled position is recorded however the move ends.
    struct LastPosition {
        FrmOption& self;
        int position;
        ~LastPosition() { self.FLastPosition = position; }
    } recordPosition{*this, position};
    FlagScope changing(FChanging);

    const std::int64_t target = targetTime();
    if (position == FLastPosition + 1) {
        showNextFrame();
    } else if (position == FLastPosition - 1) {
        if (FDecoder->decodePreviousFrame()) {
            showCurrentFrame();
        }
    } else if (FDecoder->seek(target, 0) || FDecoder->seek(target, sfBackward) ||
               FDecoder->seek(target, sfAny)) {
        bool decoded = FDecoder->decode();
        // Decodes on to the first picture at or after the target; a target of 0 accepts the first
        // picture.
        while (decoded && target > 0 && FDecoder->lastPts() < target) {
            decoded = FDecoder->decode();
        }
        if (decoded) {
            showCurrentFrame();
        }
    }
}

}  // namespace korvale::framegrab
