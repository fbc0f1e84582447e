// Screen previews and double-height thumbnails through the program: made with each upload's
// thumbnail, served to the owner alone, made when first asked for, and made for a whole library
// by --rebuild-gallery, which can be stopped and run again.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QBuffer>
#include <QDateTime>
#include <QDirIterator>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Tab-separated user table with a header row and CRLF line ends; anna and alice are ordinary users
// and admin is the administrator, so the gate can be tried by the owner, by another user and by an
// administrator.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\talice\twonder\talice@localhost\tFalse\r\n";

// The exact reply of the upload endpoint to a one-chunk upload that was stored; every upload in
// these tests is compared with it.
const QByteArray kStored = "{\"part\":\"2\"}";

// A picture with a left half of one colour and a right half of another.
QImage halves(int width, int height, const QColor& left, const QColor& right) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(right);
    QPainter painter(&image);
    // With an odd width the right half is one column wider; the tests sample only at a quarter and
    // at three quarters across, well away from the seam.
    painter.fillRect(0, 0, width / 2, height, left);
    return image;
}

// The picture is encoded in memory in the named format, such as "JPEG" or "PNG", to give the bytes
// an uploader would send.
QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

void savePicture(const QImage& image, const QString& fileName, const char* format) {
    // The folder is made first because QImage::save does not create missing folders, so a picture
    // can be put straight into a user's orig folder.
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    // Being an ASSERT in a void helper, a failure returns only from this helper; the calling test
    // goes on and then fails on the missing file.
    ASSERT_TRUE(image.save(fileName, format)) << fileName.toStdString();
}

QSize jpegSize(const QString& fileName) {
    // A missing or unreadable file gives a null image of size 0x0, so a picture that was not made
    // fails the comparison.
    return QImage(fileName, "JPEG").size();
}

// Every file under `folder`, hidden ones too, relative to it.
QStringList filesUnder(const QString& folder) {
    QStringList files;
    // QDir::Hidden lets the walk take in the .sized folder, whose name starts with a dot.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Dropping folder.size() + 1 characters removes the folder and the slash after it, so
        // `folder` must not end in a slash: "/r/anna" with "/r/anna/orig/x.png" gives
        // "orig/x.png".
        files.append(it.next().mid(folder.size() + 1));
    }
    // The list is sorted, so it can be compared with a fixed, sorted expectation whatever order
    // the walk finds files in.
    files.sort();
    return files;
}

}  // namespace

class Previews : public ::testing::Test {
protected:
    // Each test gets a fresh server laid out with kUsers and a session for each of the three
    // users; an empty session id means the login failed, and the test stops there.
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        ASSERT_TRUE(k.start());
        anna = login("anna", "sunny");
        alice = login("alice", "wonder");
        admin = login("admin", "kelpo");
        ASSERT_FALSE(anna.isEmpty());
        ASSERT_FALSE(alice.isEmpty());
        ASSERT_FALSE(admin.isEmpty());
    }
    // Runs after every test, whether it passed or failed, so no server is left behind.
    void TearDown() override { k.stop(); }

    QString login(const QByteArray& user, const QByteArray& password) {
        return k.login(user, password);
    }

    // Maps a path under the served root, such as "anna/orig/x.png", to its place on disk, for
    // writing originals and checking what the server made.
    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // Sends the whole file as chunk 0 of a chunked upload, in anna's session, into anna's folder,
    // and returns curl's output for comparison with kStored.
    QByteArray upload(const QString& file, const QByteArray& data) {
        const QByteArray body =
            "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
            "\"sid\":\"" +
            anna.toUtf8() + "\",\"filesize\":" + QByteArray::number(data.size()) +
            ",\"filename\":\"" + file.toUtf8() + "\",\"data\":\"" + data.toBase64() + "\"}";
        // The body holds the whole file in base64, so it is written to a file and sent with
        // --data-binary @file instead of on the command line.
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        writeFile(bodyFile, body);
        return k
            .curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("--data-binary"),
                   QStringLiteral("@") + bodyFile, QStringLiteral("URL/fileupload.kvl")})
            .out;
    }

    // GET of `path` as `user` (empty: no session): the status and the body.
    struct Reply {
        int status = 0;
        QByteArray body;
    };
    Reply get(const QString& path, const QString& user, const QString& sid,
              const QStringList& extra = {}) {
        // With an empty user no query is added and `sid` is ignored; this is how the no-session
        // refusal is asked for.
        QString target = path;
        if (!user.isEmpty()) {
            target += QStringLiteral("?sid=%1&uname=%2").arg(sid, user);
        }
        // The session is bound to the browser that logged in.
        QStringList args = {QStringLiteral("-A"), QStringLiteral("browser")};
        // `extra` goes before the output options and the URL, so it can carry curl options such as
        // -r for a byte range.
        args += extra;
        // -w prints only the status code, which is read back as an integer; the body goes to
        // reply.bin, which each call overwrites, so it is read straight after the run.
        args += {QStringLiteral("-o"), k.path(QStringLiteral("reply.bin")), QStringLiteral("-w"),
                 QStringLiteral("%{http_code}"), QStringLiteral("URL") + target};
        const KorvaleProcess::Result run = k.curl(args);
        return {run.out.toInt(), KorvaleProcess::readFile(k.path(QStringLiteral("reply.bin")))};
    }

    KorvaleProcess k;
    QString anna;
    QString alice;
    QString admin;
};

TEST_F(Previews, AnUploadGetsItsScreenPreviewAndDoubleHeightThumbnail) {
    struct Case {
        const char* what;
        QString file;
        QByteArray data;
        QSize thumbnail;
        QSize screen;
        QSize doubleHeight;
    };
    // Expected sizes scale the source and round down: thumbnails 128 high, screen previews at most
    // 2048 on the long edge with no enlarging, doubles 256 high even when that enlarges. For
    // 3000x2000: 2000*2048/3000 = 1365.3 gives 2048x1365, and 3000*128/2000 = 192 gives 192x128
    // and a double of 384x256.
    const Case cases[] = {
        {"a large picture is brought down to 2048 pixels on its long edge",
         QStringLiteral("large.jpg"), encoded(halves(3000, 2000, Qt::red, Qt::blue), "JPEG"),
         QSize(192, 128), QSize(2048, 1365), QSize(384, 256)},
        {"a tall one by its height", QStringLiteral("tall.jpeg"),
         encoded(halves(1200, 2400, Qt::red, Qt::blue), "JPEG"), QSize(64, 128), QSize(1024, 2048),
         QSize(128, 256)},
        {"a small picture keeps its size", QStringLiteral("small.png"),
         encoded(halves(300, 200, Qt::red, Qt::blue), "PNG"), QSize(192, 128), QSize(300, 200),
         QSize(384, 256)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // ASSERT ends the test at the first upload that is not stored, since every picture check
        // after it would fail too.
        ASSERT_EQ(upload(c.file, c.data), kStored);
        // The thumbnail takes the stem plus .jpg, while the sized files keep the whole name and
        // add .jpg: "tall.jpeg" gives anna/tall.jpg and anna/.sized/screen/tall.jpeg.jpg.
        const QString stem = c.file.left(c.file.lastIndexOf(QLatin1Char('.')));
        EXPECT_EQ(jpegSize(root(QStringLiteral("anna/") + stem + QStringLiteral(".jpg"))),
                  c.thumbnail);
        const QString screen = root(QStringLiteral("anna/.sized/screen/") + c.file + ".jpg");
        EXPECT_EQ(jpegSize(screen), c.screen);
        EXPECT_EQ(jpegSize(root(QStringLiteral("anna/.sized/double/") + c.file + ".jpg")),
                  c.doubleHeight);
        // The preview is a picture of the original, not of its thumbnail.
        const QImage preview(screen, "JPEG");
        // A quarter and three quarters across lie well inside the red and blue halves; the
        // thresholds leave room for JPEG shifting the colours a little.
        EXPECT_GT(preview.pixelColor(c.screen.width() / 4, c.screen.height() / 2).red(), 200);
        EXPECT_GT(preview.pixelColor(c.screen.width() * 3 / 4, c.screen.height() / 2).blue(), 180);
    }
}

TEST_F(Previews, APreviewThatCannotBeMadeLeavesTheUploadStanding) {
    // So wide that its thumbnail is as wide as a thumbnail may be, and its double would be wider.
    ASSERT_EQ(upload(QStringLiteral("panorama.png"),
                     encoded(halves(16384, 256, Qt::red, Qt::blue), "PNG")),
              kStored);
    // At 128 high the 16384x256 panorama is 16384*128/256 = 8192 wide; its double at 256 high
    // would be 16384 wide, so only the double is missing, while the screen preview is 2048 wide
    // and 256*2048/16384 = 32 high.
    EXPECT_EQ(jpegSize(root(QStringLiteral("anna/panorama.jpg"))), QSize(8192, 128));
    EXPECT_EQ(jpegSize(root(QStringLiteral("anna/.sized/screen/panorama.png.jpg"))),
              QSize(2048, 32));
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/.sized/double/panorama.png.jpg"))));
    // The missing double is expected to be reported on a line holding this text.
    EXPECT_TRUE(k.waitForLine(QStringLiteral("No preview for ")));
}

TEST_F(Previews, ArePassedByTheGateAsOriginalsAreAndMadeWhenFirstAsked) {
    // Stored by hand, as before previews existed: an original and its thumbnail.
    savePicture(halves(600, 400, Qt::red, Qt::blue), root(QStringLiteral("anna/orig/old.png")),
                "PNG");
    savePicture(halves(192, 128, Qt::red, Qt::blue), root(QStringLiteral("anna/old.jpg")), "JPEG");
    // The thumbnail's bytes are kept to show below that making previews does not rewrite it.
    const QByteArray thumbnail = KorvaleProcess::readFile(root(QStringLiteral("anna/old.jpg")));
    // Paths as a browser asks for them, with a leading slash; root() takes them without it.
    const QString screen = QStringLiteral("/anna/.sized/screen/old.png.jpg");
    const QString doubled = QStringLiteral("/anna/.sized/double/old.png.jpg");

    // Refused before anything is made.
    struct Refusal {
        const char* what;
        QString user;
        QString sid;
        int status;
    };
    // No session or an unknown session id gives 401; a valid session of a user who does not own
    // the folder gives 403.
    const Refusal refusals[] = {
        {"no session", {}, {}, 401},
        {"a session that is not valid", QStringLiteral("anna"),
         QStringLiteral("00000000-0000-0000-0000-000000000000"), 401},
        {"another user's session", QStringLiteral("alice"), alice, 403},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.what);
        for (const QString& path : {screen, doubled}) {
            EXPECT_EQ(get(path, r.user, r.sid).status, r.status);
            // The original itself is answered alike.
            EXPECT_EQ(get(QStringLiteral("/anna/orig/old.png"), r.user, r.sid).status, r.status);
        }
    }
    // After all the refusals no .sized folder exists, so the gate is passed before anything is
    // made.
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/.sized"))));

    // The owner's first request makes it and is answered with it; the file stays for later.
    const Reply made = get(screen, QStringLiteral("anna"), anna);
    ASSERT_EQ(made.status, 200);
    // 600x400 fits within 2048, so the screen preview keeps the original's size.
    EXPECT_EQ(QImage::fromData(made.body, "JPEG").size(), QSize(600, 400));
    // The body served is byte for byte the file left on disk.
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/.sized/screen/old.png.jpg"))),
              made.body);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/old.jpg"))), thumbnail)
        << "the thumbnail is left as it was";

    // An administrator's first request for the double makes it; ranges work on the new file.
    const Reply range =
        get(doubled, QStringLiteral("admin"), admin, {QStringLiteral("-r"), QStringLiteral("0-9")});
    // A 206 with exactly ten bytes, the first ten of the stored double, shows the range is served
    // from the file just made.
    EXPECT_EQ(range.status, 206);
    EXPECT_EQ(range.body.size(), 10);
    const QByteArray whole =
        KorvaleProcess::readFile(root(QStringLiteral("anna/.sized/double/old.png.jpg")));
    EXPECT_EQ(range.body, whole.left(10));
    // 600x400 at 256 high is 600*256/400 = 384 wide.
    EXPECT_EQ(QImage::fromData(whole, "JPEG").size(), QSize(384, 256));

    // Now they exist, the gate holds as before.
    EXPECT_EQ(get(screen, {}, {}).status, 401);
    EXPECT_EQ(get(screen, QStringLiteral("alice"), alice).status, 403);
    EXPECT_EQ(get(screen, QStringLiteral("anna"), anna).status, 200);
}

TEST_F(Previews, MadeOnceForRequestsThatComeTogether) {
    savePicture(halves(2400, 1600, Qt::red, Qt::blue), root(QStringLiteral("anna/orig/pair.jpg")),
                "JPEG");
    // The full address carries anna's session in its query; each -o below names the file for the
    // URL that follows it, so one.jpg and two.jpg hold one answer each.
    const QString url =
        k.url(QStringLiteral("/anna/.sized/screen/pair.jpg.jpg?sid=%1&uname=anna").arg(anna));
    // curl sends both at once, on two connections.
    const KorvaleProcess::Result both = k.curl(
        {QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("--parallel"),
         QStringLiteral("--parallel-immediate"), QStringLiteral("-w"),
         QStringLiteral("%{http_code}\\n"), QStringLiteral("-o"), k.path(QStringLiteral("one.jpg")),
         url, QStringLiteral("-o"), k.path(QStringLiteral("two.jpg")), url});
    // The newline in -w gives one status per transfer, so "200\n200\n" means both requests were
    // answered with the picture.
    EXPECT_EQ(both.out, "200\n200\n");
    const QByteArray stored =
        KorvaleProcess::readFile(root(QStringLiteral("anna/.sized/screen/pair.jpg.jpg")));
    // 2400x1600 brought to 2048 on its long edge: 1600*2048/2400 = 1365.3, so 2048x1365.
    EXPECT_EQ(QImage::fromData(stored, "JPEG").size(), QSize(2048, 1365));
    // Both answers equal the single stored file, so the two requests got the same made preview.
    EXPECT_EQ(KorvaleProcess::readFile(k.path(QStringLiteral("one.jpg"))), stored);
    EXPECT_EQ(KorvaleProcess::readFile(k.path(QStringLiteral("two.jpg"))), stored);
}

TEST_F(Previews, NothingToMakeItFromIsNotFound) {
    // A PNG signature followed by text: named and starting like a PNG, but not decodable.
    writeFile(root(QStringLiteral("anna/orig/broken.png")), "\x89PNG not really");
    writeFile(root(QStringLiteral("anna/orig/notes.txt")), "not a picture");
    struct Case {
        const char* what;
        QString path;
    };
    // Each path is one the server cannot make a preview for: a missing original, one that fails to
    // decode, one that is not a picture, and a size folder other than screen or double.
    const Case cases[] = {
        {"no original", QStringLiteral("/anna/.sized/screen/none.png.jpg")},
        {"a damaged original", QStringLiteral("/anna/.sized/double/broken.png.jpg")},
        {"an original that is no picture", QStringLiteral("/anna/.sized/screen/notes.txt.jpg")},
        {"a size there is none of", QStringLiteral("/anna/.sized/huge/broken.png.jpg")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(get(c.path, QStringLiteral("anna"), anna).status, 404);
    }
    EXPECT_TRUE(k.waitForLine(QStringLiteral("No preview for ")));
    // Afterwards only the two originals are under anna: the failed attempts left no thumbnail, no
    // .sized folder and no partial file.
    EXPECT_EQ(filesUnder(root(QStringLiteral("anna"))),
              (QStringList{QStringLiteral("orig/broken.png"), QStringLiteral("orig/notes.txt")}));
}

namespace {

// --rebuild-gallery, run as the operator runs it.
class RebuildRun {
public:
    // The program is started directly through QProcess instead of KorvaleProcess::command, so the
    // test can read its output while it runs and signal it part way through.
    explicit RebuildRun(const QString& base) {
        m_process.start(QStringLiteral(KORVALE_EXECUTABLE),
                        {QStringLiteral("--base"), base, QStringLiteral("--rebuild-gallery")});
    }
    // Waits until the output holds `text`; false when the run ended first.
    bool waitForOutput(const QByteArray& text) {
        // At most 600 waits of 100 ms, about a minute, adding whatever output arrived each time.
        for (int i = 0; i < 600 && !m_out.contains(text); ++i) {
            // Stops early only when nothing arrived within the wait and the process has ended;
            // output still buffered is collected by finish().
            if (!m_process.waitForReadyRead(100) && m_process.state() == QProcess::NotRunning) {
                break;
            }
            m_out += m_process.readAllStandardOutput();
        }
        return m_out.contains(text);
    }
    // Sends `number` to the running process by its pid; SIGTERM is used to stop a run part way
    // through.
    void signal(int number) { ::kill(static_cast<pid_t>(m_process.processId()), number); }
    KorvaleProcess::Result finish() {
        // Waits up to two minutes, then adds the output not yet read to what waitForOutput
        // gathered; standard error is read only here.
        m_process.waitForFinished(120000);
        m_out += m_process.readAllStandardOutput();
        return {m_process.exitCode(), m_out, m_process.readAllStandardError()};
    }

private:
    QProcess m_process;
    QByteArray m_out;
};

}  // namespace

TEST(PreviewsRebuild, MakesThemSkipsWhatIsDoneAndReportsBadFiles) {
    // No server is started in this test; the gallery is made by the command alone.
    KorvaleProcess k;
    const QString root = k.path(QStringLiteral("WebServData/wwwRoot/"));
    savePicture(halves(2500, 1000, Qt::red, Qt::blue), root + QStringLiteral("anna/orig/wide.jpg"),
                "JPEG");
    // bob's picture is smaller than a screen preview, and broken.png is a PNG signature followed
    // by text that cannot be decoded.
    savePicture(halves(90, 60, Qt::red, Qt::blue), root + QStringLiteral("bob/orig/dog.bmp"),
                "BMP");
    writeFile(root + QStringLiteral("bob/orig/broken.png"), "\x89PNG not a picture");
    // ffmpeg makes a one-second 320x240 blue clip from its built-in colour source; the test stops
    // if ffmpeg cannot run or fails.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("color=c=blue:size=320x240:rate=10:duration=1"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p"),
                           root + QStringLiteral("anna/orig/clip.mp4")}),
        0);

    const KorvaleProcess::Result first = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    EXPECT_EQ(first.exitCode, 1) << "the broken picture is a failure";
    const QString out = QString::fromUtf8(first.out);
    EXPECT_TRUE(out.contains(QStringLiteral("bob/broken.jpg: failed: Unable to read the picture")))
        << first.out.toStdString();
    // The three gallery pictures are for wide.jpg, dog.bmp and clip.mp4; each also gets a screen
    // preview and a double, the 6 in the next line.
    EXPECT_TRUE(
        out.contains(QStringLiteral("Made 3 gallery pictures in 2 user folders; 1 failed.")))
        << first.out.toStdString();
    EXPECT_TRUE(
        out.contains(QStringLiteral("Made 6 screen previews and double-height thumbnails.")))
        << first.out.toStdString();
    // 2500x1000 at 2048 wide is 1000*2048/2500 = 819.2, so 819 high; the double at 256 high is
    // 2500*256/1000 = 640 wide.
    EXPECT_EQ(jpegSize(root + QStringLiteral("anna/.sized/screen/wide.jpg.jpg")), QSize(2048, 819));
    EXPECT_EQ(jpegSize(root + QStringLiteral("anna/.sized/double/wide.jpg.jpg")), QSize(640, 256));
    // 90x60 is below 2048, so the screen preview keeps it, while the double is enlarged to 256
    // high and 384 wide.
    EXPECT_EQ(jpegSize(root + QStringLiteral("bob/.sized/screen/dog.bmp.jpg")), QSize(90, 60));
    EXPECT_EQ(jpegSize(root + QStringLiteral("bob/.sized/double/dog.bmp.jpg")), QSize(384, 256));
    // A video's preview is its middle picture; its double is the still at twice the height.
    EXPECT_EQ(jpegSize(root + QStringLiteral("anna/clip.jpg")), QSize(220, 128));
    EXPECT_EQ(jpegSize(root + QStringLiteral("anna/.sized/screen/clip.mp4.jpg")), QSize(320, 240));
    EXPECT_EQ(jpegSize(root + QStringLiteral("anna/.sized/double/clip.mp4.jpg")), QSize(440, 256));
    // broken.png gets neither a thumbnail nor previews, and nothing else is written in bob's
    // folder.
    EXPECT_EQ(filesUnder(root + QStringLiteral("bob")),
              (QStringList{QStringLiteral(".sized/double/dog.bmp.jpg"),
                           QStringLiteral(".sized/screen/dog.bmp.jpg"), QStringLiteral("dog.jpg"),
                           QStringLiteral("orig/broken.png"), QStringLiteral("orig/dog.bmp")}));

    // Run again: what is made is left alone, the bad file is tried and reported again.
    const auto usersFiles = [&root] {
        QStringList files;
        for (const QString& user : {QStringLiteral("anna"), QStringLiteral("bob")}) {
            for (const QString& file : filesUnder(root + user)) {
                files.append(user + QLatin1Char('/') + file);
            }
        }
        return files;
    };
    // Modification times of everything the first run left, to show that the second run rewrites
    // none of it.
    QHash<QString, QDateTime> times;
    const QStringList made = usersFiles();
    for (const QString& file : made) {
        times.insert(file, QFileInfo(root + file).lastModified());
    }
    const KorvaleProcess::Result second = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    EXPECT_EQ(second.exitCode, 1);
    // "[1/1]" shows the second run tries only one original, the broken one, since all the others
    // are already made.
    EXPECT_TRUE(second.out.contains("[1/1] bob/broken.jpg: failed: ")) << second.out.toStdString();
    EXPECT_TRUE(second.out.contains("Made 0 gallery pictures in 2 user folders; 1 failed."));
    // With nothing new made, no line about previews is printed.
    EXPECT_FALSE(second.out.contains("screen previews")) << second.out.toStdString();
    EXPECT_EQ(usersFiles(), made);
    for (const QString& file : made) {
        EXPECT_EQ(QFileInfo(root + file).lastModified(), times.value(file)) << file.toStdString();
    }

    // An original replaced by a newer one gets its pictures made again.
    QFile::remove(root + QStringLiteral("bob/orig/broken.png"));
    savePicture(halves(60, 90, Qt::red, Qt::blue), root + QStringLiteral("bob/orig/dog.bmp"),
                "BMP");
    // The modification time is set a minute ahead, so the replaced original is surely newer than
    // the pictures made from it even where file times are coarse.
    QFile(root + QStringLiteral("bob/orig/dog.bmp"))
        .setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime);
    const KorvaleProcess::Result third = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    EXPECT_EQ(third.exitCode, 0) << third.out.toStdString();
    // 60x90 at 128 high is 60*128/90 = 85.3, so 85x128; the screen preview keeps 60x90; the double
    // is 60*256/90 = 170.7, so 170x256.
    EXPECT_EQ(jpegSize(root + QStringLiteral("bob/dog.jpg")), QSize(85, 128));
    EXPECT_EQ(jpegSize(root + QStringLiteral("bob/.sized/screen/dog.bmp.jpg")), QSize(60, 90));
    EXPECT_EQ(jpegSize(root + QStringLiteral("bob/.sized/double/dog.bmp.jpg")), QSize(170, 256));
    // anna's thumbnail, 2500*128/1000 = 320 wide, is still there at its first size.
    EXPECT_EQ(jpegSize(root + QStringLiteral("anna/wide.jpg")), QSize(320, 128));
}

TEST(PreviewsRebuild, AStoppedRunLeavesWholeFilesAndTheNextOneFinishes) {
    KorvaleProcess k;
    const QString root = k.path(QStringLiteral("WebServData/wwwRoot/"));
    // Enough pictures that the run is still busy when it is told to stop.
    constexpr int kPictures = 24;
    // One encoded picture is written 24 times, p00.png to p23.png; width 2 with '0' fill gives the
    // two digits.
    const QByteArray picture = encoded(halves(1600, 1200, Qt::red, Qt::blue), "PNG");
    for (int i = 0; i < kPictures; ++i) {
        writeFile(root + QStringLiteral("anna/orig/p%1.png").arg(i, 2, 10, QLatin1Char('0')),
                  picture);
    }

    RebuildRun stopped(k.base());
    // "] anna/p" is part of a progress line like the "[1/1] bob/broken.jpg" seen in the test
    // above, so the run has begun its work before it is signalled.
    ASSERT_TRUE(stopped.waitForOutput("] anna/p"));
    stopped.signal(SIGTERM);
    const KorvaleProcess::Result run = stopped.finish();
    // Stopped by SIGTERM, the run is expected to end with 130 and to say how many originals are
    // left.
    EXPECT_EQ(run.exitCode, 130) << run.out.toStdString();
    EXPECT_TRUE(run.out.contains(" originals left; run the command again to finish them."))
        << run.out.toStdString();

    // Every file there is whole, and named as it is meant to be.
    const QRegularExpression named(QStringLiteral(
        R"(^(orig/p\d\d\.png|p\d\d\.jpg|\.sized/(screen|double)/p\d\d\.png\.jpg)$)"));
    const QStringList afterStop = filesUnder(root + QStringLiteral("anna"));
    int thumbnails = 0;
    for (const QString& file : afterStop) {
        EXPECT_TRUE(named.match(file).hasMatch()) << file.toStdString();
        if (!file.startsWith(QStringLiteral("orig/"))) {
            // Each made file must decode as a JPEG, so none was cut short by the stop.
            EXPECT_FALSE(QImage(root + QStringLiteral("anna/") + file, "JPEG").isNull())
                << file.toStdString();
            // A thumbnail lies straight in anna's folder, so its path has no slash.
            thumbnails += file.count(QLatin1Char('/')) == 0 ? 1 : 0;
        }
    }
    // Between 1 and 23 thumbnails shows the run made some but not all.
    EXPECT_GT(thumbnails, 0);
    EXPECT_LT(thumbnails, kPictures);

    // The next run makes only what is left.
    const KorvaleProcess::Result next = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    EXPECT_EQ(next.exitCode, 0) << next.out.toStdString();
    // The next run makes only what is missing: with 10 thumbnails left by the stopped run, it
    // reports 14.
    EXPECT_TRUE(next.out.contains(QStringLiteral("Made %1 gallery pictures in 1 user folder.")
                                      .arg(kPictures - thumbnails)
                                      .toUtf8()))
        << next.out.toStdString();
    // In the end each original has its thumbnail, screen preview and double: 4 files each, 96 in
    // all.
    EXPECT_EQ(filesUnder(root + QStringLiteral("anna")).size(), 4 * kPictures);
}
