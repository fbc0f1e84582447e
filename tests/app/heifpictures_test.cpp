// Phones' HEIC and AVIF pictures through the program: every way of putting one in (a chunked,
// form-data or binary upload, or a file put in by hand and --rebuild-gallery) gives an upright
// thumbnail, a screen preview and a double-height thumbnail; the gallery lists the original and
// serves it as it was; a damaged one is said to be so; a JPEG of the same stem keeps its place.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include "support/heiffixtures.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

using korvale::testing::encodeHeif;
using korvale::testing::HeifCoding;
using korvale::testing::HeifOptions;

namespace {

// Tab-separated with CRLF line ends and a header row. anna, password sunny, is the non-admin user
// every test logs in as.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

enum class Way { Chunked, FormData, Binary, ByHand };

// The final empty string is returned only for a value outside the four enumerators.
const char* wayName(Way way) {
    switch (way) {
        case Way::Chunked:
            return "chunked";
        case Way::FormData:
            return "form-data";
        case Way::Binary:
            return "binary";
        case Way::ByHand:
            return "by hand";
    }
    return "";
}

// 600 x 300, orange with a black bar down its left side.
QImage barPicture() {
    QImage image(600, 300, QImage::Format_RGB32);
    image.fill(QColor(240, 150, 40));
    QPainter painter(&image);
    // The dark bar fills 90 of 600 columns and marks which side ends up where once the picture is
    // oriented.
    painter.fillRect(0, 0, 90, 300, Qt::black);
    return image;
}

// qGray weighs red, green and blue as 11, 16 and 5 out of 32. The orange (240, 150, 40) gives 163
// and black gives 0, so 50 parts them well even after JPEG.
bool isDark(QRgb pixel) {
    return qGray(pixel) < 50;
}

// What a way of putting a file in answered.
struct Put {
    bool stored = false;  // the answer says the file was stored and its picture made
    // The raw reply or the program's stdout, kept for failure messages and for the checks on
    // wording.
    QByteArray answer;
};

}  // namespace

// Each test lays out the users, starts the server and logs in as anna. The session id is kept in
// anna for every request that follows.
class HeifPictures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        ASSERT_TRUE(k.start());
        anna = k.login("anna", "sunny");
        ASSERT_FALSE(anna.isEmpty());
    }
    void TearDown() override { k.stop(); }

    // Builds a path inside anna's folder under wwwRoot, where originals go to orig and pictures
    // sit at the top.
    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/anna/") + relative);
    }

    // The bytes go to upload/name first, because the form-data and binary routes send that file.
    // Each route counts as stored only on its own success answer.
    Put put(Way way, const QString& name, const QByteArray& bytes) {
        const QString file = k.path(QStringLiteral("upload/") + name);
        writeFile(file, bytes);
        const QString query = QStringLiteral("?upath=anna&sid=%1&uname=anna").arg(anna);
        const QStringList browser = {QStringLiteral("-A"), QStringLiteral("browser")};
        switch (way) {
            case Way::Chunked: {
                // One JSON body carries the whole file, base64-encoded, as chunk 0, with filesize
                // equal to the full length. The only answer taken as success is exactly
                // {"part":"2"}.
                writeFile(k.path(QStringLiteral("body.json")),
                          "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
                          "\"sid\":\"" +
                              anna.toUtf8() + "\",\"filesize\":" +
                              QByteArray::number(bytes.size()) + ",\"filename\":\"" +
                              name.toUtf8() + "\",\"data\":\"" + bytes.toBase64() + "\"}");
                const QByteArray out =
                    k.curl(browser +
                           QStringList{QStringLiteral("--data-binary"),
                                       QStringLiteral("@") + k.path(QStringLiteral("body.json")),
                                       QStringLiteral("URL/fileupload.kvl")})
                        .out;
                return {out == "{\"part\":\"2\"}", out};
            }
            case Way::FormData: {
                const QByteArray out =
                    k.curl(browser + QStringList{QStringLiteral("-F"),
                                                 QStringLiteral("File=@") + file,
                                                 QStringLiteral("URL/cgi-bin/FileUpload/") + query})
                        .out;
                return {out.contains("File saved"), out};
            }
            case Way::Binary: {
                // The binary route names the file in the URL path after FileUpload/ rather than in
                // a form field.
                const QByteArray out =
                    k.curl(browser +
                           QStringList{QStringLiteral("-H"),
                                       QStringLiteral("Content-Type: application/binary"),
                                       QStringLiteral("--data-binary"), QStringLiteral("@") + file,
                                       QStringLiteral("URL/cgi-bin/FileUpload/") + name + query})
                        .out;
                return {out.contains("File saved"), out};
            }
            case Way::ByHand: {
                // The file is written straight into orig, then the rebuild runs for anna alone.
                // Stored means exit code 0, and the answer is stdout.
                writeFile(root(QStringLiteral("orig/") + name), bytes);
                const KorvaleProcess::Result run = KorvaleProcess::command(
                    {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery"),
                     QStringLiteral("anna")});
                return {run.exitCode == 0, run.out};
            }
        }
        return {};
    }

    // The listing of anna's folder, fetched with the session id, in which the tests look for an
    // original's path.
    QByteArray gallery() const {
        return k
            .curl({QStringLiteral("-A"), QStringLiteral("browser"),
                   QStringLiteral("URL/anna?getfiles=1&uname=anna&sid=%1").arg(anna)})
            .out;
    }

    KorvaleProcess k;
    QString anna;
};

TEST_F(HeifPictures, EveryWayGivesUprightPicturesAndTheOriginalAsItWas) {
    struct Case {
        const char* what;
        HeifCoding coding;
        const char* ending;
        int orientation;
        int exifOrientation;
        QSize thumbnail;
        QSize screen;
        bool barOnTop;  // else on the left
    };
    // Orientation 6 turns the stored 600x300 to 300x600, so the thumbnail is 64x128 and the bar on
    // the left moves to the top. The third row carries EXIF 6 with orientation 1 in the file and
    // is expected to stay landscape.
    const Case cases[] = {
        {"a phone's portrait, turned by the file and told by EXIF too", HeifCoding::Hevc, ".heic",
         6, 6, QSize(64, 128), QSize(300, 600), true},
        {"an AVIF as stored", HeifCoding::Av1, ".avif", 1, 0, QSize(256, 128), QSize(600, 300),
         false},
        {"a HEIF whose EXIF orientation alone is not its own", HeifCoding::Hevc, ".HEIF", 1, 6,
         QSize(256, 128), QSize(600, 300), false},
    };
    // n gives every upload a new stem, photo1 to photo12 over four routes and three cases, so no
    // output overwrites another.
    int n = 0;
    for (const Way way : {Way::Chunked, Way::FormData, Way::Binary, Way::ByHand}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(wayName(way)) + ": " + c.what);
            const QByteArray bytes = encodeHeif(
                barPicture(), HeifOptions{c.coding, c.orientation, c.exifOrientation, 80});
            ASSERT_FALSE(bytes.isEmpty()) << "libheif cannot encode it";
            const QString stem = QStringLiteral("photo%1").arg(++n);
            const QString name = stem + QLatin1String(c.ending);
            const Put done = put(way, name, bytes);
            EXPECT_TRUE(done.stored) << done.answer.toStdString();

            const QImage thumbnail(root(stem + QStringLiteral(".jpg")), "JPEG");
            ASSERT_EQ(thumbnail.size(), c.thumbnail);
            // inBar lies 4 pixels in from the bar's outer edge, halfway along it. across is that
            // point mirrored through the centre, on the far side, which must be orange.
            const QPoint inBar =
                c.barOnTop ? QPoint(thumbnail.width() / 2, 4) : QPoint(4, thumbnail.height() / 2);
            const QPoint across(thumbnail.width() - 1 - inBar.x(),
                                thumbnail.height() - 1 - inBar.y());
            EXPECT_TRUE(isDark(thumbnail.pixel(inBar)));
            EXPECT_FALSE(isDark(thumbnail.pixel(across)));
            // The screen preview keeps the oriented full size, and the double thumbnail is twice
            // the thumbnail. Both are named after the whole file name plus ".jpg".
            EXPECT_EQ(QImage(root(QStringLiteral(".sized/screen/") + name + ".jpg"), "JPEG").size(),
                      c.screen);
            EXPECT_EQ(QImage(root(QStringLiteral(".sized/double/") + name + ".jpg"), "JPEG").size(),
                      c.thumbnail * 2);

            // Listed, and downloaded as it was sent, with its type.
            EXPECT_TRUE(gallery().contains("/anna/orig/" + name.toUtf8())) << name.toStdString();
            const KorvaleProcess::Result download =
                k.curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("-o"),
                        k.path(QStringLiteral("download.bin")), QStringLiteral("-w"),
                        QStringLiteral("%{content_type}"),
                        QStringLiteral("URL/anna/orig/%1?sid=%2&uname=anna").arg(name, anna)});
            EXPECT_EQ(KorvaleProcess::readFile(k.path(QStringLiteral("download.bin"))), bytes);
            // AVIF must come back as image/avif and ".heic" as image/heic. endsWith is
            // case-sensitive here, so ".HEIF" expects image/heif.
            EXPECT_EQ(download.out,
                      QByteArray("image/") + (c.coding == HeifCoding::Av1             ? "avif"
                                              : name.endsWith(QLatin1String(".heic")) ? "heic"
                                                                                      : "heif"));
        }
    }
}

TEST_F(HeifPictures, ADamagedOneIsStoredAndSaidToShowNoPicture) {
    const QByteArray good = encodeHeif(barPicture());
    ASSERT_FALSE(good.isEmpty());
    // The first half of a valid HEIC, so it opens like one but cannot be decoded.
    const QByteArray damaged = good.left(good.size() / 2);
    // The by-hand route runs last, as broken4. The rebuild for anna then tries the three damaged
    // files the uploads left as well, and reports 4 failed.
    int n = 0;
    for (const Way way : {Way::Chunked, Way::FormData, Way::Binary, Way::ByHand}) {
        SCOPED_TRACE(wayName(way));
        const QString name = QStringLiteral("broken%1.heic").arg(++n);
        const Put done = put(way, name, damaged);
        EXPECT_FALSE(done.stored);
        const QString answer = QString::fromUtf8(done.answer);
        // Named, with the reason, and never where the server keeps it.
        if (way == Way::ByHand) {
            EXPECT_TRUE(answer.contains(QStringLiteral("anna/broken%1.jpg: failed: Unable to read "
                                                       "the picture ")
                                            .arg(n)))
                << answer.toStdString();
            // The damaged files the other ways left are tried again too.
            EXPECT_TRUE(answer.contains(
                QStringLiteral("Made 0 gallery pictures in 1 user folder; %1 failed.").arg(n)))
                << answer.toStdString();
        } else {
            EXPECT_TRUE(answer.contains(QStringLiteral("Unable to read the picture")))
                << answer.toStdString();
            EXPECT_TRUE(answer.contains(name)) << answer.toStdString();
            // The reply may name the file but must not reveal the server's base folder.
            EXPECT_FALSE(answer.contains(k.base())) << answer.toStdString();
        }
        if (way == Way::Chunked) {
            EXPECT_TRUE(answer.startsWith(QStringLiteral("{\"reply\":\"") + name +
                                          QStringLiteral(" is stored, but it shows no picture: ")))
                << answer.toStdString();
        }
        // On every route the damaged original is kept byte for byte, and no thumbnail is made for
        // it.
        EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("orig/") + name)), damaged);
        EXPECT_FALSE(QFile::exists(root(QStringLiteral("broken%1.jpg").arg(n))));
    }
}

// The 90x60 JPEG takes IMG_0001.jpg at 192x128. The 600x300 HEIC gets IMG_0001.HEIC.jpg at
// 256x128, so the two thumbnails do not collide.
TEST_F(HeifPictures, AJpegOfTheSameStemKeepsItsPlace) {
    // Both put in by hand: the JPEG takes the stem's picture name as before, the HEIC gets one
    // named after its whole name, and both are listed.
    QImage jpeg(90, 60, QImage::Format_RGB32);
    jpeg.fill(Qt::blue);
    QDir().mkpath(root(QStringLiteral("orig")));
    jpeg.save(root(QStringLiteral("orig/IMG_0001.JPG")), "JPEG");
    writeFile(root(QStringLiteral("orig/IMG_0001.HEIC")), encodeHeif(barPicture()));
    const KorvaleProcess::Result run = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--rebuild-gallery")});
    EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
    EXPECT_EQ(QImage(root(QStringLiteral("IMG_0001.jpg")), "JPEG").size(), QSize(192, 128));
    EXPECT_EQ(QImage(root(QStringLiteral("IMG_0001.HEIC.jpg")), "JPEG").size(), QSize(256, 128));
    const QByteArray page = gallery();
    EXPECT_TRUE(page.contains("/anna/orig/IMG_0001.JPG")) << page.toStdString();
    EXPECT_TRUE(page.contains("/anna/orig/IMG_0001.HEIC")) << page.toStdString();
}
