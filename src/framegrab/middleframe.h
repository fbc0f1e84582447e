#pragma once

#include "framegrab/videodecoder.h"

#include <cstdint>
#include <optional>

namespace korvale::framegrab {

// What an opened file tells about its time line.
struct VideoTiming {
    bool hasVideo = false;
    // Microseconds; kNoTimeStamp when the file or the stream gives none.
    std::int64_t duration = kNoTimeStamp;
    std::int64_t videoDuration = kNoTimeStamp;
    FrameRate frameRate;
    // Still pictures have no time line to seek in.
    bool isStillPicture = false;

    // True when there is a time line to find the middle of.
    bool canSeek() const { return duration != kNoTimeStamp && !isStillPicture; }
};

VideoTiming timingOf(const VideoDecoder& decoder);

// The time line of a file is cut into steps, one a picture; the middle picture is the one of
// the middle step.
//
// Steps a second of a file without video or without a frame rate.
inline constexpr double kStepsPerSecondWithoutRate = 10.0;
// The step count in force before any file gave one.
inline constexpr int kInitialStepCount = 10;

// The steps of a file: its pictures, counted from the video stream's duration (or else the
// file's) and the frame rate; without a video or a frame rate, ten a second of the file. 0 when
// nothing gives a count; the count in force before then stays.
int stepCount(const VideoTiming& timing);

// How the middle picture is reached once the first picture has been decoded.
struct MiddleFrame {
    enum class Reach {
        FirstPicture,     // the first picture lies on the middle step
        NextPicture,      // the middle step is the one after the first picture's: decode on
        PreviousPicture,  // the one before: step back one picture
        Seek,             // elsewhere: the first picture at or after seekTime
    };
    Reach reach = Reach::FirstPicture;
    std::int64_t seekTime = 0;  // microseconds from the file's start

    friend bool operator==(const MiddleFrame&, const MiddleFrame&) = default;
};

// The middle of a file of `steps` steps (at least 1) and `duration` microseconds whose first
// picture lies at `firstPictureTime` (none when no picture decoded). The middle step is
// steps / 2, at middle step / steps of the duration.
//
// The first picture's step is first placed among `stepsBefore` (at least 1: the step count in
// force before this file, kInitialStepCount for a fresh still maker) and then carried over to
// this file's steps. That coarse placing decides, for a file whose pictures start late, whether
// its first picture already counts as the middle one; stills have always been made so.
MiddleFrame findMiddleFrame(int steps, int stepsBefore, std::int64_t duration,
                            std::optional<std::int64_t> firstPictureTime);

}  // namespace korvale::framegrab
