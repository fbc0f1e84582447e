// The operator's --make-still command through the program, which loads its video module on
// first use.
#include "korvaleprocess.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

namespace {

// Runs the program once with --make-still, the video and the output path as its arguments, and
// gives back its Result, whose exitCode and err text the test checks.
KorvaleProcess::Result makeStill(const QString& video, const QString& out) {
    return KorvaleProcess::command({QStringLiteral("--make-still"), video, out});
}

}  // namespace

TEST(MakeStill, WritesTheStillOfAVideoAndRefusesWhatItCannotRead) {
    KorvaleProcess k;  // a scratch folder
    const QString video = k.path(QStringLiteral("clip.mpg"));
    // ffmpeg's lavfi colour source writes a two-second, 160x120, solid red clip at 25 frames per
    // second; the test stops here if ffmpeg fails or is absent.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-loglevel"), QStringLiteral("error"),
                           QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=c=red:size=160x120:rate=25:duration=2"), video}),
        0);
    const QString still = k.path(QStringLiteral("clip.jpg"));
    const KorvaleProcess::Result ok = makeStill(video, still);
    EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
    const QImage picture(still, "JPEG");
    // The still is 220x128 rather than the clip's 160x120, so the command sets its own size; (110,
    // 64) below is its centre, 220/2 and 128/2.
    ASSERT_EQ(picture.size(), QSize(220, 128));
    const QColor centre = picture.pixelColor(110, 64);
    // JPEG compression shifts colours, so red is checked with margins rather than an exact value.
    EXPECT_GT(centre.red(), 200);
    EXPECT_LT(centre.green(), 60);

    const KorvaleProcess::Result missing =
        makeStill(k.path(QStringLiteral("none.mpg")), k.path(QStringLiteral("x.jpg")));
    // An unreadable input gives exit code 1 and leaves no output file behind.
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(missing.err.contains("cannot read video")) << missing.err.toStdString();
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("x.jpg"))));

    const KorvaleProcess::Result noFolder =
        makeStill(video, k.path(QStringLiteral("no/such/folder/x.jpg")));
    // A readable video with an unwritable target gives exit code 2, which keeps it apart from code
    // 1 for an unreadable input.
    EXPECT_EQ(noFolder.exitCode, 2);
    EXPECT_TRUE(noFolder.err.contains("cannot write still")) << noFolder.err.toStdString();
}
