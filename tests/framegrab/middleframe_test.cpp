/*
 * Checks two pure functions behind the choice of middle picture. stepCount turns a VideoTiming
 * into a number of steps. findMiddleFrame turns the steps, the step count of the video before and
 * the first picture's time into how the middle is reached. Both tests are table-driven, and each
 * row carries a label so a failure names it.
 */
#include "framegrab/middleframe.h"

#include <gtest/gtest.h>

#include <optional>

namespace korvale::framegrab {
namespace {

// One second in the timing units, as the rows show: 10 × kSecond at 25 a second gives 250 steps.
constexpr std::int64_t kSecond = 1'000'000;

VideoTiming video(std::int64_t duration, std::int64_t videoDuration, FrameRate rate) {
    VideoTiming timing;
    timing.hasVideo = true;
    timing.duration = duration;
    timing.videoDuration = videoDuration;
    timing.frameRate = rate;
    return timing;
}

TEST(StepCountTest, PicturesFromTheStreamOrTheFileOrTenASecond) {
    // Only the duration is set and hasVideo is not, so the steps come at ten a second: 2 s gives
    // 20.
    VideoTiming soundOnly;
    soundOnly.duration = 2 * kSecond;
    struct Case {
        const char* label;
        VideoTiming timing;
        int steps;
    };
    // The stream duration wins over the file's. 7 s at 30000/1001 is 209.79, giving 210. 0.1 s at
    // 25 is 2.5, which rounds to the even 2, and 0.5 rounds to 0. Without a frame rate the file's
    // 2.5 s gives 25, while {0, 1} gives 0.
    const Case cases[] = {
        {"streamDuration", video(12 * kSecond, 10 * kSecond, {25, 1}), 250},
        {"fileDurationWithoutStreamDuration", video(7 * kSecond, kNoTimeStamp, {30000, 1001}), 210},
        {"halfAPictureRoundsToEven", video(kSecond, 100'000, {25, 1}), 2},
        {"underHalfAPicture", video(kSecond, 20'000, {25, 1}), 0},
        {"noFrameRate", video(2'500'000, 2 * kSecond, {0, 0}), 25},
        {"zeroFrameRate", video(2'500'000, 2 * kSecond, {0, 1}), 0},
        {"noDurationAtAll", video(kNoTimeStamp, kNoTimeStamp, {25, 1}), 0},
        {"streamDurationWithoutFileDuration", video(kNoTimeStamp, 2 * kSecond, {25, 1}), 50},
        {"soundOnly", soundOnly, 20},
        {"nothing", VideoTiming{}, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stepCount(c.timing), c.steps) << c.label;
    }
}

TEST(FindMiddleFrameTest, MiddleStepFromTheFirstPicturesStep) {
    using Reach = MiddleFrame::Reach;
    struct Case {
        const char* label;
        int steps;
        int stepsBefore;
        std::int64_t duration;
        std::optional<std::int64_t> firstPicture;
        MiddleFrame expected;
    };
    // With 251 steps over 10 s the seek time is 10 s × 125/251 = 4 980 079.7, rounded to 4 980
    // 080. Among 50 steps, 4.8 s is step 24, one short of 25, and 5.2 s is step 26, one past. At 6
    // s, 30 s or −1 s the first picture is too far off, so a seek is kept.
    const Case cases[] = {
        {"tenSeconds", 250, 10, 10 * kSecond, 0, {Reach::Seek, 5 * kSecond}},
        {"oddStepCount", 251, 10, 10 * kSecond, 0, {Reach::Seek, 4'980'080}},
        {"noPictureDecoded", 250, 10, 10 * kSecond, std::nullopt, {Reach::Seek, 5 * kSecond}},
        {"onePicture", 1, 10, 2 * kSecond, 0, {Reach::FirstPicture, 0}},
        {"twoPictures", 2, 10, 2 * kSecond, 0, {Reach::NextPicture, 0}},
        {"threePictures", 3, 10, 2 * kSecond, 0, {Reach::NextPicture, 0}},
        {"noDuration", 250, 10, 0, 0, {Reach::Seek, 0}},
        // 4.7 s of 10 is step 5 of 10, carried over to 125 of 250: the middle already.
        {"lateFirstPictureCoarse", 250, 10, 10 * kSecond, 4'700'000, {Reach::FirstPicture, 0}},
        // Among 250 steps it is step 118 (117.5 to even), short of the middle.
        {"lateFirstPictureFine", 250, 250, 10 * kSecond, 4'700'000, {Reach::Seek, 5 * kSecond}},
        {"firstPictureOneStepShort", 50, 50, 10 * kSecond, 4'800'000, {Reach::NextPicture, 0}},
        {"firstPictureOneStepPast", 50, 50, 10 * kSecond, 5'200'000, {Reach::PreviousPicture, 0}},
        {"firstPicturePastTheMiddle",
         50,
         10,
         10 * kSecond,
         6 * kSecond,
         {Reach::Seek, 5 * kSecond}},
        {"firstPicturePastTheEnd", 50, 10, 10 * kSecond, 30 * kSecond, {Reach::Seek, 5 * kSecond}},
        {"firstPictureBeforeTheStart", 50, 10, 10 * kSecond, -kSecond, {Reach::Seek, 5 * kSecond}},
    };
    for (const Case& c : cases) {
        const MiddleFrame middle =
            findMiddleFrame(c.steps, c.stepsBefore, c.duration, c.firstPicture);
        EXPECT_EQ(middle.reach, c.expected.reach) << c.label;
        EXPECT_EQ(middle.seekTime, c.expected.seekTime) << c.label;
    }
}

}  // namespace
}  // namespace korvale::framegrab
