/*
 * Tests FrmOption and its helpers apart from FrmConverter: roundHalfEven(), fittedRect() against
 * the 220x128 canvas, the initial sky blue state, and how setSliderPosition() decodes through a
 * loaded VideoDecoder.
 */
#include "frmoption.h"
#include "fixturevideos.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale::framegrab {
namespace {

using testing::colourDistance;
using testing::fixture;
using testing::meanColour;

constexpr int kTolerance = 24;
const QSize kCanvas(FrmOption::kCanvasWidth, FrmOption::kCanvasHeight);

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        std::int64_t expected;
    };
    // Halves go to the even neighbour for both signs. NaN gives 0, and values beyond the int64
    // range saturate at its limits.
    const Case cases[] = {
        {0.5, 0},
        {1.5, 2},
        {2.5, 2},
        {3.5, 4},
        {-0.5, 0},
        {-1.5, -2},
        {2.4999, 2},
        {2.5001, 3},
        {2.125, 2},
        {124.5, 124},
        {125.5, 126},
        {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()},
        {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(roundHalfEven(c.value), c.expected) << c.value;
    }
}

TEST(FittedRectTest, KeepsTheAspectRatioWithBandsRoundedHalfToEven) {
    struct Case {
        QSize source;
        QRect expected;
    };
    // Zero-area sources give an empty QRect. 110x128 already fits the height, so it is centred
    // with (220 - 110) / 2 = 55 on each side.
    const Case cases[] = {
        {{1920, 1080}, {0, 2, 220, 124}},  // 2.125 -> 2
        {{160, 90}, {0, 2, 220, 124}},
        {{220, 128}, {0, 0, 220, 128}},
        {{640, 480}, {25, 0, 170, 128}},  // 24.67 -> 25
        {{171, 128}, {24, 0, 172, 128}},  // 24.5 -> 24
        {{173, 128}, {24, 0, 172, 128}},  // 23.5 -> 24
        {{220, 123}, {0, 2, 220, 124}},   // 2.5 -> 2
        {{220, 121}, {0, 4, 220, 120}},   // 3.5 -> 4
        {{110, 128}, {55, 0, 110, 128}},
        {{0, 0}, {}},
        {{100, 0}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fittedRect(c.source, kCanvas), c.expected)
            << c.source.width() << "x" << c.source.height();
    }
}

TEST(FrmOptionTest, StartsAllSkyBlueWithTheSliderOffAtTen) {
    FrmOption option;
    EXPECT_EQ(option.canvas().size(), kCanvas);
    EXPECT_EQ(meanColour(option.canvas(), option.canvas().rect()), QColor(166, 202, 240));
    EXPECT_FALSE(option.slider().enabled);
    EXPECT_EQ(option.slider().maximum, Slider::kInitialMaximum);
    EXPECT_EQ(option.slider().position, 0);
    EXPECT_EQ(option.firstPts(), FrmOption::kNoFirstPts);
    EXPECT_FALSE(option.hasPicture());
}

// One step back decodes the previous picture, one step on the next; a longer move seeks.
TEST(FrmOptionTest, SliderStepsAndJumps) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("ten.avi")));
    FrmOption option;
    // setDecoder() sizes the slider from the file: 10 s at 25 fps gives 250 steps, with the first
    // picture at pts 0.
    option.setDecoder(decoder);
    ASSERT_TRUE(option.slider().enabled);
    ASSERT_EQ(option.slider().maximum, 250);
    ASSERT_EQ(option.currentPts(), 0);

    struct Move {
        int position;
        std::int64_t pts;
        QColor colour;
    };
    // Position p maps to pts p x 40,000 us at 25 fps. 124 gives 4,960,000, still red, since blue
    // starts at 5 s.
    const Move moves[] = {
        {125, 5'000'000, testing::kSecondHalf},  // seek
        {124, 4'960'000, testing::kFirstHalf},   // one back
        {123, 4'920'000, testing::kFirstHalf},   // one back
        {124, 4'960'000, testing::kFirstHalf},   // one on
        {125, 5'000'000, testing::kSecondHalf},  // one on
        {10, 400'000, testing::kFirstHalf},      // seek back
        // The end: no picture lies at or after 10 s, so the canvas keeps what it shows.
        {250, 400'000, testing::kFirstHalf},
        {240, 9'600'000, testing::kSecondHalf},
    };
    // lastPosition() follows every move, including the move to 250 that finds no picture.
    for (const Move& m : moves) {
        option.setSliderPosition(m.position);
        EXPECT_EQ(option.lastPosition(), m.position);
        EXPECT_EQ(option.currentPts(), m.pts) << "position " << m.position;
        EXPECT_LE(colourDistance(meanColour(option.canvas(), QRect(0, 2, 220, 124)), m.colour),
                  kTolerance)
            << "position " << m.position;
    }
}

TEST(FrmOptionTest, DisabledSliderDecodesNothing) {
    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("nodur.mkv")));
    FrmOption option;
    option.setDecoder(decoder);
    ASSERT_FALSE(option.slider().enabled);
    // A disabled slider still stores the position but decodes nothing, so lastPosition() and
    // currentPts() stay at 0.
    option.setSliderPosition(5);
    EXPECT_EQ(option.slider().position, 5);
    EXPECT_EQ(option.currentPts(), 0);
    EXPECT_EQ(option.lastPosition(), 0);
}

}  // namespace
}  // namespace korvale::framegrab
