/*
 * Reads an opened decoder's timing, counts the steps of its time line, and picks how the middle
 * picture is reached from the first decoded one, together with the time to seek to.
 */
#include "framegrab/middleframe.h"

#include "framegrab/rounding.h"

#include <QLatin1String>

#include <algorithm>

namespace korvale::framegrab {

namespace {

constexpr double kMicrosecondsPerSecond = 1000000;

// The demuxer of still picture files.
constexpr QLatin1String kStillPictureFormat("image2");

// 3,500,000 microseconds at ten steps a second gives 35.
int countSteps(std::int64_t duration, double stepsPerSecond) {
    return clampToInt(roundHalfEven(double(duration) / kMicrosecondsPerSecond * stepsPerSecond));
}

}  // namespace

VideoTiming timingOf(const VideoDecoder& decoder) {
    VideoTiming timing;
    timing.hasVideo = decoder.firstVideoStreamIndex() >= 0;
    timing.duration = decoder.duration();
    timing.videoDuration = decoder.videoDuration();
    timing.frameRate = decoder.videoFrameRate();
    // The demuxer name tells still pictures apart from seekable media.
    timing.isStillPicture = decoder.formatName() == kStillPictureFormat;
    return timing;
}

int stepCount(const VideoTiming& timing) {
    const bool hasDuration = timing.duration != kNoTimeStamp;
    const FrameRate rate = timing.frameRate;
    if (timing.hasVideo && rate.den > 0) {
        // The rate's parts are applied one after the other, as the counts have always been made.
        if (timing.videoDuration > 0) {
            // 10,000,000 microseconds at 25/1 gives 250 steps.
            return clampToInt(roundHalfEven(double(timing.videoDuration) / kMicrosecondsPerSecond *
                                            rate.num / rate.den));
        }
        if (hasDuration) {
            return clampToInt(roundHalfEven(double(timing.duration) / kMicrosecondsPerSecond *
                                            rate.num / rate.den));
        }
        // A video with a rate but no duration counts no steps, so the caller keeps the count in
        // force.
        return 0;
    }
    return hasDuration ? countSteps(timing.duration, kStepsPerSecondWithoutRate) : 0;
}

MiddleFrame findMiddleFrame(int steps, int stepsBefore, std::int64_t duration,
                            std::optional<std::int64_t> firstPictureTime) {
    int firstStep = 0;
    // The first picture is placed first on the old steps. With 10 old steps, 4,800,000 out of
    // 10,000,000 gives 5, and with 250 steps the share 0.5 gives 125, which is the middle. At
    // 3,000,000 it gives 75 instead, so the result is a seek to 5,000,000.
    if (firstPictureTime && duration > 0) {
        const std::int64_t placed = std::clamp<std::int64_t>(
            roundHalfEven(double(stepsBefore) * double(*firstPictureTime) / double(duration)), 0,
            stepsBefore);
        // stepsBefore must be at least 1 here.
        const double share = double(placed) / stepsBefore;
        firstStep =
            clampToInt(std::clamp<std::int64_t>(roundHalfEven(double(steps) * share), 0, steps));
    }
    // Integer halving: with 1 step the middle is step 0, the first picture's step without a first
    // picture.
    const int middleStep = steps / 2;
    if (middleStep == firstStep) {
        return {MiddleFrame::Reach::FirstPicture, 0};
    }
    if (middleStep == firstStep + 1) {
        return {MiddleFrame::Reach::NextPicture, 0};
    }
    if (middleStep == firstStep - 1) {
        return {MiddleFrame::Reach::PreviousPicture, 0};
    }
    return {MiddleFrame::Reach::Seek, roundHalfEven(double(middleStep) / steps * double(duration))};
}

}  // namespace korvale::framegrab
