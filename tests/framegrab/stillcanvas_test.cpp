/*
 * Checks the rounding and fitting helpers behind the still canvas, and the canvas itself.
 * roundHalfEven sends halves to the even neighbour, and fittedRect places a source size inside the
 * 220 × 128 canvas keeping its shape. StillCanvas starts sky blue, draws a decoded picture into
 * its fitted rectangle and clears back to sky blue.
 */
#include "framegrab/stillcanvas.h"
#include "fixturevideos.h"
#include "framegrab/rounding.h"
#include "framegrab/videodecoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvale::framegrab {
namespace {

using testing::colourDistance;
using testing::fixture;
using testing::meanColour;

// Largest colour distance allowed between a decoded, scaled picture and the colour it was made in.
constexpr int kTolerance = 24;
const QSize kCanvas(StillCanvas::kWidth, StillCanvas::kHeight);

TEST(RoundHalfEvenTest, HalvesGoToTheEvenNeighbour) {
    struct Case {
        double value;
        std::int64_t expected;
    };
    // NaN gives 0, and values past the int64 range clamp to its ends.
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
    // A 1920 × 1080 source scales to 220 × 123.75, so each band is (128 − 123.75) / 2 = 2.125 and
    // rounds to 2, leaving 124 rows. A source with a zero side gives an empty rectangle.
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

TEST(StillCanvasTest, StartsAndClearsToSkyBlue) {
    StillCanvas canvas;
    ASSERT_EQ(canvas.image().size(), kCanvas);
    EXPECT_EQ(meanColour(canvas.image(), canvas.image().rect()), QColor(166, 202, 240));

    VideoDecoder decoder;
    ASSERT_TRUE(decoder.loadFile(fixture("four3.avi")));
    ASSERT_TRUE(decoder.decode());
    VideoPicture picture;
    ASSERT_TRUE(decoder.copyLastPicture(picture));
    canvas.draw(picture);
    EXPECT_LE(colourDistance(meanColour(canvas.image(), QRect(25, 0, 170, 128)), testing::kPlain),
              kTolerance);
    // The 25-pixel band left of the 4:3 picture keeps the starting colour exactly.
    EXPECT_EQ(meanColour(canvas.image(), QRect(0, 0, 25, 128)), QColor(166, 202, 240));

    canvas.clear();
    EXPECT_EQ(meanColour(canvas.image(), canvas.image().rect()), QColor(166, 202, 240));
}

}  // namespace
}  // namespace korvale::framegrab
