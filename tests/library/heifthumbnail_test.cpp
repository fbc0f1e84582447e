// Thumbnails and previews of HEIC and AVIF pictures, made at test time by libheif's encoders:
// upright by the file's own rotation and mirroring, applied once whatever EXIF says, in the
// picture's colours, and refused with a reason when damaged or beyond the bounds.
#include "library/heifpicture.h"
#include "library/libraryerror.h"
#include "library/thumbnail.h"

#include "fixtures.h"
#include "support/heiffixtures.h"

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using korvale::library::isHeifFile;
using korvale::library::LibraryError;
using korvale::library::makePictures;
using korvale::library::makeThumbnailImage;
using korvale::library::makeThumbnailImageOfBytes;
using korvale::library::testing::readFile;
using korvale::library::testing::writeFile;
using korvale::testing::encodeHeif;
using korvale::testing::HeifCoding;
using korvale::testing::HeifOptions;

namespace {

// Used only in trace and failure messages; any coding other than Hevc is reported as AVIF.
const char* codingName(HeifCoding coding) {
    return coding == HeifCoding::Hevc ? "HEIC" : "AVIF";
}

// 400 x 200, orange with a black bar down its left side.
QImage barPicture() {
    // The picture is twice as wide as it is tall. So a 128-high thumbnail is 256 x 128 when
    // upright and 64 x 128 after a quarter turn, and the size alone tells those cases apart.
    QImage image(400, 200, QImage::Format_RGB32);
    image.fill(QColor(240, 150, 40));
    QPainter painter(&image);
    // The bar is 60 of 400 columns wide. That is about 38 columns at 256 x 128 and about 19 rows
    // at 64 x 128, wide enough for expectBar's samples 4 or 5 pixels in from an edge.
    painter.fillRect(0, 0, 60, 200, Qt::black);
    return image;
}

// A smooth picture with some detail: a gradient, a white disc and a blue bar.
QImage detailedPicture(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Format_RGB32 stores one QRgb per pixel, so each scan line can be written as an array of
        // width values.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Red rises from left to right and green falls from top to bottom, so a flipped or
            // shifted result changes colours everywhere. Integer division keeps each channel in
            // range, for example red is 254 at x = 299 of 300.
            line[x] = qRgb(255 * x / width, 200 - 150 * y / height, 90);
        }
    }
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.setPen(Qt::NoPen);
    // The radius is a quarter of the height and the disc is centred, so it stays round whatever
    // the width.
    painter.drawEllipse(QPoint(width / 2, height / 2), height / 4, height / 4);
    // The blue bar is a twelfth of the width and starts a tenth in, which puts a sharp edge near
    // the left side.
    painter.fillRect(width / 10, 0, width / 12, height, QColor(20, 40, 200));
    return image;
}

double meanDifference(const QImage& a, const QImage& b) {
    // A size mismatch is only recorded as a failure and the loop still runs over a's size. That is
    // why callers assert equal sizes first.
    EXPECT_EQ(a.size(), b.size());
    double total = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            total += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                     std::abs(qBlue(p) - qBlue(q));
        }
    }
    // Divides by three channels times the pixel count, giving the average difference per channel
    // on the 0..255 scale. The bound of 4.0 used in the tests is about 1.6 percent.
    return total / (3.0 * a.width() * a.height());
}

// Where the black bar of barPicture() lies in a thumbnail of it.
enum class Bar { Left, Right, Top, Bottom };

bool isDark(QRgb pixel) {
    // qGray weights red, green and blue 11, 16 and 5 out of 32. The orange gives 163 and black
    // gives 0, so 50 separates them with a wide margin.
    return qGray(pixel) < 50;
}

void expectBar(const QImage& thumbnail, Bar bar) {
    const int w = thumbnail.width();
    const int h = thumbnail.height();
    // Samples 4 pixels in from the expected edge, half-way along it. For example, Bar::Right on a
    // 256 x 128 thumbnail samples (251, 64).
    const QPoint inBar = bar == Bar::Left    ? QPoint(4, h / 2)
                         : bar == Bar::Right ? QPoint(w - 5, h / 2)
                         : bar == Bar::Top   ? QPoint(w / 2, 4)
                                             : QPoint(w / 2, h - 5);
    // This is the point mirrored through the centre, on the far side: (251, 64) in 256 x 128
    // becomes (4, 63). Checking it as well fails a thumbnail that is dark everywhere.
    const QPoint across(w - 1 - inBar.x(), h - 1 - inBar.y());
    EXPECT_TRUE(isDark(thumbnail.pixel(inBar))) << "the bar is where it should be";
    EXPECT_FALSE(isDark(thumbnail.pixel(across))) << "and not across from there";
}

}  // namespace

TEST(HeifThumbnail, IsUprightByTheFilesOwnTransformationAppliedOnce) {
    struct Case {
        const char* what;
        int orientation;
        int exifOrientation;
        QSize thumbnail;
        Bar bar;
    };
    // The sizes follow from 400 x 200 at height 128: 256 x 128 upright, and 64 x 128 after a
    // quarter turn. Mirroring and a half turn both move the bar to the right. The last two rows
    // require that an EXIF orientation adds no turn, alone or on top of the file's own.
    const Case cases[] = {
        {"as stored", 1, 0, QSize(256, 128), Bar::Left},
        {"turned 90 degrees clockwise", 6, 0, QSize(64, 128), Bar::Top},
        {"turned 90 degrees anticlockwise", 8, 0, QSize(64, 128), Bar::Bottom},
        {"turned half round", 3, 0, QSize(256, 128), Bar::Right},
        {"mirrored", 2, 0, QSize(256, 128), Bar::Right},
        {"an EXIF orientation alone is not the file's own", 1, 6, QSize(256, 128), Bar::Left},
        {"turned by the file and by EXIF alike, turned once", 6, 6, QSize(64, 128), Bar::Top},
    };
    // One folder serves every case; each case overwrites picture.heic before it is read.
    const QTemporaryDir dir;
    for (const HeifCoding coding : {HeifCoding::Hevc, HeifCoding::Av1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(codingName(coding)) + ": " + c.what);
            const QByteArray file =
                encodeHeif(barPicture(), HeifOptions{coding, c.orientation, c.exifOrientation, 90});
            // An empty result means libheif lacks that encoder. The case fails and the loop moves
            // on, so the other coding is still tested.
            if (file.isEmpty()) {
                ADD_FAILURE() << "libheif has no encoder for " << codingName(coding);
                continue;
            }
            // At most the first 256 bytes are passed, so the file must be recognised from its head
            // alone.
            EXPECT_TRUE(isHeifFile(file.first(std::min<qsizetype>(file.size(), 256))));
            const QString name = dir.filePath(QStringLiteral("picture.heic"));
            writeFile(name, file);
            const QImage thumbnail = makeThumbnailImage(name, 128);
            // ASSERT returns from the whole test, because expectBar's sample points assume this
            // size.
            ASSERT_EQ(thumbnail.size(), c.thumbnail);
            expectBar(thumbnail, c.bar);
            // The byte-based call must give exactly the image the path-based one gave.
            const QImage ofBytes = makeThumbnailImageOfBytes(file, 128);
            EXPECT_EQ(ofBytes, thumbnail);
        }
    }
}

// The thumbnail (reduced while decoding) and the preview (every pixel converted) of a HEIC
// against those of the same picture as a PNG: the colours are the picture's.
TEST(HeifThumbnail, KeepsThePicturesColoursAtEverySize) {
    const QTemporaryDir dir;
    // Each size gives a 128-high thumbnail: 300 x 200 becomes 192 x 128, and 1200 x 900 and 2000 x
    // 1500 become 170 x 128 (170.67 truncated).
    for (const QSize size : {QSize(300, 200), QSize(1200, 900), QSize(2000, 1500)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        const QImage picture = detailedPicture(size.width(), size.height());
        const QString png = dir.filePath(QStringLiteral("picture.png"));
        ASSERT_TRUE(picture.save(png, "PNG"));
        const QString heic = dir.filePath(QStringLiteral("picture.heic"));
        writeFile(heic, encodeHeif(picture, HeifOptions{HeifCoding::Hevc, 1, 0, 95}));

        // The reference is the same pixels saved as PNG and run through the same function. So any
        // difference comes from HEIC decoding and colour conversion, not from the size rule.
        const QImage expected = makeThumbnailImage(png, 128);
        const QImage thumbnail = makeThumbnailImage(heic, 128);
        ASSERT_EQ(thumbnail.size(), expected.size());
        EXPECT_LT(meanDifference(thumbnail, expected), 4.0);

        const QString screen = dir.filePath(QStringLiteral("screen.jpg"));
        const QString expectedScreen = dir.filePath(QStringLiteral("expected.jpg"));
        // In each list the second path is the screen preview compared below; the HEIC call also
        // asks for a thumbnail file.
        makePictures(png, {{}, expectedScreen, {}}, 128);
        makePictures(heic, {dir.filePath(QStringLiteral("thumbnail.jpg")), screen, {}}, 128);
        // Both previews are read back from JPEG, so the loss from JPEG compression on both sides
        // falls within the 4.0 bound.
        const QImage preview(screen);
        ASSERT_EQ(preview.size(), QImage(expectedScreen).size());
        EXPECT_LT(meanDifference(preview, QImage(expectedScreen)), 4.0);
    }
}

TEST(HeifThumbnail, DamagedOrBoundlessFilesAreRefusedWithAReason) {
    // Every case below is derived from these bytes, so an empty result stops the test.
    const QByteArray good = encodeHeif(barPicture());
    ASSERT_FALSE(good.isEmpty());
    // The image size property (ispe) declaring other sizes than the coded picture has.
    const auto withDeclaredSize = [&good](quint32 width, quint32 height) {
        QByteArray bytes = good;
        // The match is the property's type. The width and height are then written 8 and 12 bytes
        // past its start.
        const qsizetype ispe = bytes.indexOf("ispe");
        EXPECT_GT(ispe, 0);
        for (int i = 0; i < 4; ++i) {
            // Each 32-bit value is written most significant byte first: 16000 is 0x00003E80,
            // giving the bytes 0, 0, 0x3E, 0x80.
            bytes[ispe + 8 + i] = static_cast<char>(width >> (24 - 8 * i));
            bytes[ispe + 12 + i] = static_cast<char>(height >> (24 - 8 * i));
        }
        return bytes;
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        const char* reason;  // part of the refusal; empty: any refusal
    };
    // Three truncations: half the file, everything through the "mdat" type with the coded data
    // after it dropped, and the first 32 bytes. Then three false declared sizes, two too large and
    // one zero.
    const Case cases[] = {
        {"cut in half", good.left(good.size() / 2), ""},
        {"its boxes only", good.left(good.indexOf("mdat") + 4), ""},
        {"the file type box alone", good.left(32), ""},
        // libheif's own bound, kept on.
        {"declaring 65535 x 65535 pixels", withDeclaredSize(65535, 65535), "Security limit"},
        {"declaring 16000 x 16000 pixels", withDeclaredSize(16000, 16000), "pixels"},
        {"declaring no size", withDeclaredSize(0, 0), ""},
    };
    const QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString name = dir.filePath(QStringLiteral("damaged.heic"));
        writeFile(name, c.bytes);
        // Both texts must appear in the message. An empty reason is found in any string, so those
        // rows accept any refusal.
        try {
            makeThumbnailImage(name, 128);
            // Reached only when nothing was thrown. An exception of another type escapes the try
            // and fails the test.
            ADD_FAILURE() << "made a thumbnail";
        } catch (const LibraryError& error) {
            const std::string why = error.what();
            EXPECT_NE(why.find("Unable to read the picture"), std::string::npos) << why;
            EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        }
        // The byte-based entry point must refuse the same bytes; only the exception type is
        // checked here.
        EXPECT_THROW(makeThumbnailImageOfBytes(c.bytes, 128), LibraryError);
    }
}

// A phone's large photo gives its screen preview from the picture halved while decoding: up to
// a sixteenth smaller than the screen size, never enlarged, in the picture's colours.
TEST(HeifThumbnail, ALargePhotosPreviewComesFromItHalved) {
    const QTemporaryDir dir;
    const QImage picture = detailedPicture(3840, 2160);
    const QString png = dir.filePath(QStringLiteral("picture.png"));
    ASSERT_TRUE(picture.save(png, "PNG"));
    const QString heic = dir.filePath(QStringLiteral("picture.heic"));
    writeFile(heic, encodeHeif(picture, HeifOptions{HeifCoding::Hevc, 1, 0, 90}));
    const QString screen = dir.filePath(QStringLiteral("screen.jpg"));
    const QString doubleHeight = dir.filePath(QStringLiteral("double.jpg"));
    const QString expectedScreen = dir.filePath(QStringLiteral("expected.jpg"));
    makePictures(png, {{}, expectedScreen, {}}, 128);
    makePictures(heic, {dir.filePath(QStringLiteral("thumbnail.jpg")), screen, doubleHeight}, 128);
    const QImage preview(screen);
    // The preview is exactly half of 3840 x 2160 in each direction.
    ASSERT_EQ(preview.size(), QSize(1920, 1080));
    // The third target is 256 high, so its width is 3840 * 256 / 2160 = 455.1, truncated to 455.
    EXPECT_EQ(QImage(doubleHeight).size(), QSize(455, 256));
    // The PNG's preview is scaled to the HEIC preview's size first, so only colours are compared,
    // not the sizes the two paths chose.
    EXPECT_LT(meanDifference(preview, QImage(expectedScreen)
                                          .scaled(preview.size(), Qt::IgnoreAspectRatio,
                                                  Qt::SmoothTransformation)),
              4.0);
}
