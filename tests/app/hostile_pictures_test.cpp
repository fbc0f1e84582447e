// Pictures and videos of a few bytes that declare huge sizes, sent to the running program and
// given to its picture commands: each is refused as a damaged file is, and nothing crashes.
#include "apptestsupport.h"
#include "craftedpictures.h"
#include "korvaleprocess.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

using korvale::library::testing::craftedGif;
using korvale::library::testing::craftedPng;
using korvale::library::testing::PngColour;

// The users table is tab-separated with a header row and CRLF line ends; only admin has the first
// column set to True.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

// Pairs the name a file is uploaded or written under with its exact bytes, which later checks
// compare byte for byte against what the server stored.
struct Crafted {
    QString name;
    QByteArray bytes;
};

// The pictures a logged-in user could upload to take the server down.
QList<Crafted> craftedPictures() {
    // Four files are listed; the later tests derive their expected counts from this size, so
    // adding a file here raises those counts too.
    return {
        {QStringLiteral("line.png"), craftedPng(600000, 1, PngColour::Grey, 8, true)},
        {QStringLiteral("colourline.png"), craftedPng(600000, 1, PngColour::Rgb, 8, true)},
        {QStringLiteral("short.png"), craftedPng(20000, 1, PngColour::Grey, 8, true)},
        {QStringLiteral("strip.gif"), craftedGif(16000, 1)},
    };
}

// A video of one 8192 x 8192 picture, a few KiB.
QByteArray hugeVideo(const KorvaleProcess& k) {
    const QString video = k.path(QStringLiteral("huge.mp4"));
    // This needs ffmpeg on the path; EXPECT_EQ does not stop the test, so a failed run still goes
    // on to read whatever file is there.
    EXPECT_EQ(
        QProcess::execute(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
             QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("color=c=green:s=8192x8192:d=1"), QStringLiteral("-frames:v"),
             QStringLiteral("1"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
             QStringLiteral("-preset"), QStringLiteral("ultrafast"), QStringLiteral("-crf"),
             QStringLiteral("51"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"), video}),
        0);
    return KorvaleProcess::readFile(video);
}

}  // namespace

// Each crafted file is uploaded as a user would, in one chunk and as a raw body: the server
// keeps the file, makes no gallery picture, says why on the display, and goes on serving.
TEST(HostilePictures, UploadsAreKeptWithoutAGalleryPicture) {
    KorvaleProcess k;
    ASSERT_TRUE(k.layOut(kUsers));
    ASSERT_TRUE(k.start());
    // The login reply is not used; the session is taken from the session file below instead.
    k.curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("--data"),
            QStringLiteral("username=anna&password=sunny"), QStringLiteral("URL/login.kvl")});
    // An empty gallery has no links: the session id is read from the session file.
    const auto session = QRegularExpression(QStringLiteral("session=([0-9A-F-]{36})"))
                             .match(QString::fromUtf8(KorvaleProcess::readFile(
                                 k.path(QStringLiteral("WebServData/Template/Sessions.ini")))));
    // The first 36-character run of uppercase hex digits and dashes after "session=" is taken; an
    // empty capture stops the test before any upload.
    const QString sid = session.captured(1);
    ASSERT_FALSE(sid.isEmpty());
    const QString folder = k.path(QStringLiteral("WebServData/wwwRoot/anna/"));

    QList<Crafted> files = craftedPictures();
    files.append({QStringLiteral("huge.mp4"), hugeVideo(k)});
    for (const Crafted& file : files) {
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        // Each file goes up twice, and the differing prefixes keep the second upload from
        // replacing the first.
        for (const bool chunked : {true, false}) {
            const bool video = file.name.endsWith(QLatin1String(".mp4"));
            // A raw body gets a thumbnail only under a JPEG's name: the bytes still tell PNG.
            const QString name = chunked ? QStringLiteral("c-") + file.name
                                 : video ? QStringLiteral("b-") + file.name
                                         : QStringLiteral("b-%1.jpg").arg(file.name);
            QStringList args = {QStringLiteral("-A"), QStringLiteral("browser")};
            if (chunked) {
                // The declared filesize equals the byte count, so chunk 0 alone completes the file
                // and triggers the picture work.
                writeFile(bodyFile,
                          "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
                          "\"sid\":\"" +
                              sid.toUtf8() + "\",\"filesize\":" +
                              QByteArray::number(file.bytes.size()) + ",\"filename\":\"" +
                              name.toUtf8() + "\",\"data\":\"" + file.bytes.toBase64() + "\"}");
                args << QStringLiteral("--data-binary") << QStringLiteral("@") + bodyFile
                     << QStringLiteral("URL/fileupload.kvl");
            } else {
                writeFile(bodyFile, file.bytes);
                args << QStringLiteral("-H") << QStringLiteral("Content-Type: application/binary")
                     << QStringLiteral("--data-binary") << QStringLiteral("@") + bodyFile
                     << QStringLiteral("URL/cgi-bin/FileUpload/%1?upath=anna&sid=%2&uname=anna")
                            .arg(name, sid);
            }
            k.curl(args);
            // A picture is expected to name its stored path in the failure line; the video is
            // expected to report its frame size instead, and 20000 is passed as the wait limit.
            EXPECT_TRUE(k.waitForLine(video ? QStringLiteral("8192 × 8192")
                                            : QStringLiteral("Unable to read the picture ") +
                                                  folder + QStringLiteral("orig/") + name,
                                      20000))
                << name.toStdString();
            // The upload itself must survive intact under orig/ even though no gallery picture is
            // made.
            EXPECT_EQ(KorvaleProcess::readFile(folder + QStringLiteral("orig/") + name), file.bytes)
                << name.toStdString();
            // completeBaseName drops only the last suffix: c-line.png gives c-line, and
            // b-line.png.jpg gives b-line.png, so the check looks for c-line.jpg and
            // b-line.png.jpg in anna's folder.
            const QString stem = QFileInfo(name).completeBaseName();
            EXPECT_FALSE(QFile::exists(folder + stem + QStringLiteral(".jpg")))
                << stem.toStdString();
            // Still serving.
            EXPECT_EQ(
                k.curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                        QStringLiteral("%{http_code}"), QStringLiteral("URL/")})
                    .out,
                "200")
                << name.toStdString();
        }
    }
    const QStringList lines = k.lines();
    // Each crafted picture is sent twice, so with four pictures at least eight such lines are
    // expected; the video is not counted.
    EXPECT_GE(lines.filter(QStringLiteral("No picture for ")).size(), 2 * craftedPictures().size());
    // The limit is in KiB, so 512 * 1024 means the server's peak resident size must stay under 512
    // MiB.
    EXPECT_LT(peakResidentKiB(k.processId()), 512 * 1024);
    EXPECT_EQ(k.stop(), 0);
}

// The operator's commands refuse the same files with a reason and a failure status.
TEST(HostilePictures, CommandsRefuseThemWithAReason) {
    // The program is never started here; the object only supplies the paths for the files and the
    // base folder.
    KorvaleProcess k;
    const QString orig = k.path(QStringLiteral("WebServData/wwwRoot/anna/orig/"));
    for (const Crafted& file : craftedPictures()) {
        writeFile(orig + file.name, file.bytes);
        const QString out = k.path(QStringLiteral("out.jpg"));
        const KorvaleProcess::Result made =
            KorvaleProcess::command({QStringLiteral("--make-thumbnail"), orig + file.name, out});
        // Every crafted picture must fail with exit code 1 and leave no output file.
        EXPECT_EQ(made.exitCode, 1) << file.name.toStdString();
        EXPECT_TRUE(made.err.contains("Unable to read the picture"))
            << file.name.toStdString() << ": " << made.err.toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
    const KorvaleProcess::Result rebuilt =
        KorvaleProcess::command({QStringLiteral("--base"), k.base(),
                                 QStringLiteral("--rebuild-gallery"), QStringLiteral("anna")});
    EXPECT_EQ(rebuilt.exitCode, 1) << rebuilt.out.toStdString() << rebuilt.err.toStdString();
    // The rebuild summary must report one failure per crafted picture, "4 failed" for the current
    // list.
    EXPECT_TRUE(rebuilt.out.contains(QByteArray::number(craftedPictures().size()) + " failed"))
        << rebuilt.out.toStdString();
    // A rebuild that failed on every picture must leave no JPEG in anna's folder.
    EXPECT_TRUE(QDir(k.path(QStringLiteral("WebServData/wwwRoot/anna")))
                    .entryList({QStringLiteral("*.jpg")}, QDir::Files)
                    .isEmpty());

    const QString video = k.path(QStringLiteral("huge.mp4"));
    writeFile(video, hugeVideo(k));
    const KorvaleProcess::Result still = KorvaleProcess::command(
        {QStringLiteral("--make-still"), video, k.path(QStringLiteral("still.jpg"))});
    // Any non-zero exit is accepted for the still, unlike the exact 1 required of the picture
    // commands.
    EXPECT_NE(still.exitCode, 0);
    EXPECT_TRUE(still.err.contains("8192 × 8192")) << still.err.toStdString();
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("still.jpg"))));
}
