/*
 * Runs runMakeStillCommand once per table row. Each row names a video, says whether the target
 * folder exists, and gives the expected exit status, a fragment of the error-stream text and
 * whether a still is left on disk. Each row's video path is built inside the test through a
 * function pointer, so fixture and scratch files are made at run time rather than when the suite
 * is instantiated. A written still must be JPEG data of 220 × 128.
 */
#include "framegrab/makestill.h"
#include "fixturevideos.h"

#include <QDir>
#include <QFile>
#include <QImageReader>

#include <gtest/gtest.h>

namespace korvale::framegrab {
namespace {

using testing::fixture;
using testing::scratchDir;

// ten.avi with everything after its headers replaced by noise: it opens, but no picture decodes.
QString noisyVideo() {
    QFile source(fixture("ten.avi"));
    EXPECT_TRUE(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    // The first 3000 bytes stay as in ten.avi, so the file still opens; every later byte is
    // overwritten.
    constexpr qsizetype kHeaderBytes = 3000;
    quint32 seed = 1;
    for (qsizetype i = kHeaderBytes; i < bytes.size(); ++i) {
        // A linear congruential sequence seeded with 1 makes the noise the same on each run, and
        // the top byte of each state is written.
        seed = seed * 1103515245u + 12345u;
        bytes[i] = char(seed >> 24);
    }
    const QString path = QDir(scratchDir()).filePath("noisy.avi");
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    return path;
}

QString junkFile() {
    const QString path = QDir(scratchDir()).filePath("junk.mpg");
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(QByteArray(4096, '\x42'));
    return path;
}

struct CommandCase {
    const char* label;
    // Captureless lambdas and plain functions both convert to this pointer.
    QString (*video)();
    bool targetFolderExists;
    int status;
    const char* message;  // part of the message on the error stream; empty: no message
    bool written;
};

class MakeStillCommandTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(MakeStillCommandTest, ExitStatusMessageAndOutput) {
    const CommandCase& c = GetParam();
    const QString folder = scratchDir();
    // The missing subfolder is never created, so the write must fail, and the expected message is
    // this path.
    const QString out = c.targetFolderExists ? QDir(folder).filePath("still.jpg")
                                             : QDir(folder).filePath("missing/still.jpg");
    const QString video = c.video();
    QString messages;
    QTextStream err(&messages);

    EXPECT_EQ(runMakeStillCommand(video, out, err), c.status);
    if (*c.message == '\0') {
        EXPECT_TRUE(messages.isEmpty()) << messages.toStdString();
    } else {
        EXPECT_TRUE(messages.contains(QLatin1String(c.message))) << messages.toStdString();
        EXPECT_TRUE(messages.endsWith('\n'));
    }
    // This is checked in every row: the noPicture row expects its failure status and message and
    // also a still on disk.
    EXPECT_EQ(QFile::exists(out), c.written);
    if (c.written) {
        EXPECT_EQ(QImageReader::imageFormat(out), "jpeg");
        EXPECT_EQ(QImageReader(out).size(), QSize(220, 128));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MakeStillCommandTest,
    ::testing::Values(
        CommandCase{"video", [] { return fixture("ten.mpeg"); }, true, kMakeStillOk, "", true},
        CommandCase{"soundOnly", [] { return fixture("audio.mp2"); }, true, kMakeStillOk, "", true},
        CommandCase{"missingVideo", [] { return QDir(scratchDir()).filePath("gone.avi"); }, true,
                    kMakeStillUnreadableVideo, "cannot read video", false},
        CommandCase{"notAVideo", junkFile, true, kMakeStillUnreadableVideo, "cannot read video",
                    false},
        CommandCase{"noPicture", noisyVideo, true, kMakeStillNoPicture,
                    "no picture could be decoded", true},
        CommandCase{"missingFolder", [] { return fixture("ten.avi"); }, false,
                    kMakeStillWriteFailed, "missing/still.jpg", false}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace korvale::framegrab
