/*
 * Checks makeThumbnail, which writes a JPEG, and makeThumbnailImage and makeThumbnailImageOfBytes,
 * which return the image. It covers the size rule (the given height, with the width scaled and
 * truncated), how pixels are reduced (area averaging for large true-colour pictures, picking for
 * small or palette ones), grey output, every upload format, EXIF turning and refusals. Most test
 * pictures are drawn at test time by ImageMagick's convert. The hostile ones are short crafted
 * headers. Results are compared with an area average computed in doubles, by mean difference per
 * channel, or by sampling single pixels.
 */
#include "library/thumbnail.h"
#include "library/libraryerror.h"

#include "craftedpictures.h"
#include "fixtures.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>

using korvale::library::LibraryError;
using korvale::library::makeThumbnail;
using korvale::library::makeThumbnailImage;
using korvale::library::makeThumbnailImageOfBytes;
using korvale::library::testing::craftedBmp;
using korvale::library::testing::craftedGif;
using korvale::library::testing::craftedJpeg;
using korvale::library::testing::craftedPng;
using korvale::library::testing::craftedTiff;
using korvale::library::testing::craftedWebp;
using korvale::library::testing::PngColour;
using korvale::library::testing::readFile;
using korvale::library::testing::writeFile;

namespace {

// A picture made by ImageMagick: a gradient with a white disc and a black bar, so both smooth
// areas and edges are compared.
QString makePicture(const QTemporaryDir& dir, const QString& name, int width, int height,
                    const QStringList& extra = {}) {
    const QString out = dir.filePath(name);
    // For 640 x 480 this draws a circle centred at 320,240 through 440,240 (radius 120), and a
    // black rectangle over columns 0 to 80. The max with 1 keeps the radius above zero for
    // pictures under 4 pixels high.
    QStringList args = {QStringLiteral("-size"),
                        QStringLiteral("%1x%2").arg(width).arg(height),
                        QStringLiteral("gradient:orange-navy"),
                        QStringLiteral("-fill"),
                        QStringLiteral("white"),
                        QStringLiteral("-draw"),
                        QStringLiteral("circle %1,%2 %3,%2")
                            .arg(width / 2)
                            .arg(height / 2)
                            .arg(width / 2 + std::max(1, height / 4)),
                        QStringLiteral("-fill"),
                        QStringLiteral("black"),
                        QStringLiteral("-draw"),
                        QStringLiteral("rectangle 0,0 %1,%2").arg(width / 8).arg(height - 1)};
    // Extra options go after the drawing and before the output name, so they apply to the finished
    // picture.
    args += extra;
    args.append(out);
    // A non-zero exit code is only recorded as a failure; the path is returned whether or not the
    // file was written.
    EXPECT_EQ(QProcess::execute(QStringLiteral("convert"), args), 0);
    return out;
}

// The thumbnail as an exact area average of the whole picture, in doubles.
QImage referenceAverage(const QImage& source, int width, int height) {
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    QImage out(width, height, QImage::Format_RGB32);
    // The number of source pixels per thumbnail pixel, usually fractional: 2400 / 192 = 12.5.
    const double sx = static_cast<double>(rgb.width()) / width;
    const double sy = static_cast<double>(rgb.height()) / height;
    for (int ty = 0; ty < height; ++ty) {
        for (int tx = 0; tx < width; ++tx) {
            double sum[3] = {0, 0, 0};
            double area = 0;
            // Covers every source row the cell touches, partly or wholly. With sy = 12.5 and ty =
            // 1 that is rows 12 to 24: row 12 is weighted 0.5 and rows 13 to 24 are weighted 1,
            // 12.5 in all.
            for (int y = static_cast<int>(ty * sy); y < std::ceil((ty + 1) * sy); ++y) {
                const double cy = std::min(y + 1.0, (ty + 1) * sy) - std::max<double>(y, ty * sy);
                for (int x = static_cast<int>(tx * sx); x < std::ceil((tx + 1) * sx); ++x) {
                    const double cx =
                        std::min(x + 1.0, (tx + 1) * sx) - std::max<double>(x, tx * sx);
                    const QRgb p = rgb.pixel(x, y);
                    sum[0] += qRed(p) * cx * cy;
                    sum[1] += qGreen(p) * cx * cy;
                    sum[2] += qBlue(p) * cx * cy;
                    // Dividing by the summed weights rather than sx * sy keeps each cell a true
                    // mean despite rounding at its edges.
                    area += cx * cy;
                }
            }
            // Each channel is rounded to the nearest integer, not truncated.
            out.setPixel(tx, ty,
                         qRgb(static_cast<int>(std::lround(sum[0] / area)),
                              static_cast<int>(std::lround(sum[1] / area)),
                              static_cast<int>(std::lround(sum[2] / area))));
        }
    }
    return out;
}

// Mean absolute difference per channel.
double meanDifference(const QImage& a, const QImage& b) {
    // The same comparison as in the HEIC test: size mismatches are only recorded, and alpha is
    // ignored.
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
    return total / (3.0 * a.width() * a.height());
}

// A JPEG with an EXIF block saying the stored picture is to be turned 90 degrees clockwise
// (orientation 6), as phones write portrait photos.
QByteArray withOrientation(const QByteArray& jpeg, quint16 orientation) {
    // Lengths are given explicitly because the literals contain zero bytes, which would end a C
    // string early.
    QByteArray tiff("II*\0\x08\0\0\0", 8);       // little-endian, first directory at 8
    tiff.append("\x01\0", 2);                    // one entry
    tiff.append("\x12\x01\x03\0\x01\0\0\0", 8);  // Orientation, SHORT, count 1
    // Low byte first, matching the little-endian header.
    tiff.append(static_cast<char>(orientation & 0xff));
    tiff.append(static_cast<char>(orientation >> 8));
    tiff.append("\0\0\0\0\0\0", 6);  // value padding, no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    // A JPEG segment's length counts its own two length bytes and the payload, but not the marker.
    const int length = static_cast<int>(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(static_cast<char>(length >> 8));
    segment.append(static_cast<char>(length & 0xff));
    segment += payload;
    // The segment goes right after the two-byte start-of-image marker, ahead of the file's other
    // segments.
    return jpeg.left(2) + segment + jpeg.mid(2);
}

}  // namespace

TEST(Thumbnail, SizeKeepsProportionsByTruncation) {
    const QTemporaryDir dir;
    struct Case {
        int width, height, thumbnailHeight, expectedWidth;
    };
    // The widths are 1024 * 128 / 768 = 170.67 truncated to 170, and 100 * 128 / 50 = 256; 4000 x
    // 3000 has the same proportions as 1024 x 768.
    const Case cases[] = {
        {1024, 768, 128, 170},  // 170.67 truncated
        {100, 50, 128, 256},    // small pictures are enlarged
        {1024, 768, 64, 85},    // the height setting is read at every call
        {4000, 3000, 128, 170},
    };
    for (const Case& c : cases) {
        const QString picture = makePicture(
            dir, QStringLiteral("%1x%2.png").arg(c.width).arg(c.height), c.width, c.height);
        const QImage thumbnail = makeThumbnailImage(picture, c.thumbnailHeight);
        EXPECT_EQ(thumbnail.size(), QSize(c.expectedWidth, c.thumbnailHeight))
            << c.width << "x" << c.height;
    }
}

TEST(Thumbnail, LargeTrueColourPicturesAreAreaAveraged) {
    const QTemporaryDir dir;
    // A large JPEG decodes at a reduced size first; the result stays close to the exact average.
    for (const QString& name : {QStringLiteral("big.jpg"), QStringLiteral("big.png")}) {
        const QString picture = makePicture(dir, name, 2400, 1600);
        const QImage thumbnail = makeThumbnailImage(picture, 128);
        // 2400 * 128 / 1600 is exactly 192, so the reference cells are exactly 12.5 source pixels
        // on each side.
        ASSERT_EQ(thumbnail.size(), QSize(192, 128));
        // The reference is built from the full decoded picture, so any loss from the reduced JPEG
        // decode shows up against it.
        const QImage reference = referenceAverage(QImage(picture), 192, 128);
        EXPECT_LT(meanDifference(thumbnail, reference), 2.5) << name.toStdString();
    }
}

TEST(Thumbnail, AtMost1024PixelsArePickedNotAveraged) {
    const QTemporaryDir dir;
    // One-pixel stripes: picking keeps pure black and white, averaging makes grey.
    const auto stripes = [&dir](int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        for (int x = 0; x < width; ++x) {
            for (int y = 0; y < height; ++y) {
                // Even columns are black and odd ones white.
                image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            }
        }
        const QString name = dir.filePath(QStringLiteral("s%1.png").arg(width));
        image.save(name);
        return name;
    };
    // 32 x 32 halves to 16 x 16, so each thumbnail column is one source column, pure black or
    // white. At 33 x 32 each thumbnail column spans about 2.06 source columns.
    const QImage picked = makeThumbnailImage(stripes(32, 32), 16);    // 1024 pixels
    const QImage averaged = makeThumbnailImage(stripes(33, 32), 16);  // 1056 pixels
    for (int x = 0; x < picked.width(); ++x) {
        const int grey = qGray(picked.pixel(x, 5));
        EXPECT_TRUE(grey == 0 || grey == 255) << x;
    }
    // The first and last columns are skipped, so only interior columns, whose averages mix both
    // stripes, are checked for grey.
    for (int x = 1; x + 1 < averaged.width(); ++x) {
        const int grey = qGray(averaged.pixel(x, 5));
        EXPECT_GT(grey, 60) << x;
        EXPECT_LT(grey, 195) << x;
    }
}

// Palette pictures, GIF among them though Qt decodes it to 32-bit pixels, are reduced by
// picking pixels at any size: one-pixel stripes stay black and white, never grey.
TEST(Thumbnail, PalettePicturesArePickedAtAnySize) {
    const QTemporaryDir dir;
    // Index x % 2 into a two-colour table gives the same one-pixel stripes as a true palette
    // picture.
    QImage stripes(400, 300, QImage::Format_Indexed8);
    stripes.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
    for (int y = 0; y < stripes.height(); ++y) {
        for (int x = 0; x < stripes.width(); ++x) {
            stripes.setPixel(x, y, x % 2);
        }
    }
    const QString png = dir.filePath(QStringLiteral("stripes.png"));
    ASSERT_TRUE(stripes.save(png));
    for (const char* format : {"gif", "png", "bmp"}) {
        // Qt writes no GIF: ImageMagick makes each from the PNG, keeping the palette.
        const QString name = dir.filePath(QStringLiteral("stripes.") + QLatin1StringView(format));
        // The PNG already exists; GIF and BMP are converted from it with a palette.
        if (name != png) {
            ASSERT_EQ(
                QProcess::execute(QStringLiteral("convert"),
                                  {png, QStringLiteral("-type"), QStringLiteral("Palette"), name}),
                0);
        }
        const QImage thumbnail = makeThumbnailImage(name, 128);
        // 400 * 128 / 300 = 170.67, truncated to 170.
        ASSERT_EQ(thumbnail.size(), QSize(170, 128)) << format;
        for (int x = 0; x < thumbnail.width(); ++x) {
            // Row 64 is the middle of the thumbnail; any grey value there means pixels were
            // averaged.
            const int grey = qGray(thumbnail.pixel(x, 64));
            ASSERT_TRUE(grey == 0 || grey == 255) << format << " at " << x << ": " << grey;
        }
    }
}

// A grey-scale picture gives a grey-scale JPEG (one channel); a colour one stays in colour.
TEST(Thumbnail, GreyPicturesGiveGreyJpegs) {
    const QTemporaryDir dir;
    // Drops alpha, converts to grey and stores the result as grey-scale, so the source picture has
    // a single channel.
    const QStringList kGrey = {QStringLiteral("-alpha"),      QStringLiteral("off"),
                               QStringLiteral("-colorspace"), QStringLiteral("Gray"),
                               QStringLiteral("-type"),       QStringLiteral("Grayscale")};
    struct Case {
        const char* name;
        QStringList extra;  // ImageMagick options after the picture
        bool grey;
    };
    const Case cases[] = {
        {"grey.jpg", kGrey, true},
        {"grey.png", kGrey, true},
        {"large-grey.jpg", kGrey, true},
        {"colour.jpg", {}, false},
    };
    for (const Case& c : cases) {
        // A 2400 x 1600 grey JPEG is included so that grey output is also checked for a picture
        // large enough for the large-picture path.
        const bool large = QLatin1StringView(c.name).startsWith(QLatin1StringView("large"));
        const QString picture = makePicture(dir, QLatin1StringView(c.name), large ? 2400 : 640,
                                            large ? 1600 : 480, c.extra);
        const QString out =
            dir.filePath(QStringLiteral("t-") + QLatin1StringView(c.name) + QStringLiteral(".jpg"));
        makeThumbnail(picture, out, 128);
        const QImage written(out, "JPEG");
        ASSERT_FALSE(written.isNull()) << c.name;
        // Qt reads a one-channel JPEG as Format_Grayscale8, so the format shows the channel count.
        EXPECT_EQ(written.format() == QImage::Format_Grayscale8, c.grey)
            << c.name << " gave format " << written.format();
    }
}

TEST(Thumbnail, ReadsEveryUploadFormat) {
    const QTemporaryDir dir;
    // At 200 x 100 each picture is enlarged to 256 x 128.
    for (const char* ending : {"jpg", "jpeg", "png", "tiff", "tif", "gif", "bmp", "ico", "webp"}) {
        const QString picture =
            makePicture(dir, QStringLiteral("p.") + QLatin1StringView(ending), 200, 100);
        const QString out = dir.filePath(QStringLiteral("t-%1.jpg").arg(QLatin1StringView(ending)));
        ASSERT_NO_THROW(makeThumbnail(picture, out, 128)) << ending;
        const QImage written(out, "JPEG");
        EXPECT_EQ(written.size(), QSize(256, 128)) << ending;
    }
}

TEST(Thumbnail, WritesBaselineJpegAndReplacesTheOldOne) {
    const QTemporaryDir dir;
    const QString picture = makePicture(dir, QStringLiteral("p.png"), 640, 480);
    const QString out = dir.filePath(QStringLiteral("p.jpg"));
    writeFile(out, "an older thumbnail");
    makeThumbnail(picture, out, 128);
    const QByteArray bytes = readFile(out);
    // The old content does not start with these bytes, so this shows the file was replaced, not
    // appended to.
    ASSERT_TRUE(bytes.startsWith("\xFF\xD8"));
    EXPECT_TRUE(bytes.contains("\xFF\xC0")) << "baseline frame";
    EXPECT_FALSE(bytes.contains("\xFF\xC2")) << "no progressive frame";
    EXPECT_EQ(QImage(out).size(), QSize(170, 128));
}

TEST(Thumbnail, RefusesWhatCannotBeMade) {
    const QTemporaryDir dir;
    const QString picture = makePicture(dir, QStringLiteral("p.jpg"), 640, 480);
    QByteArray damaged = readFile(picture);
    // Overwrites the 200 bytes after the start-of-image marker, where the header segments are.
    damaged.replace(2, 200, QByteArray(200, '\x55'));  // the header is gone
    const QString damagedName = dir.filePath(QStringLiteral("damaged.jpg"));
    writeFile(damagedName, damaged);
    writeFile(dir.filePath(QStringLiteral("text.jpg")), "not a picture at all");

    struct Case {
        QString picture;
        int height;
    };
    // A damaged picture, text that is no picture, a missing file, and heights of zero and below
    // zero.
    const Case cases[] = {
        {damagedName, 128},
        {dir.filePath(QStringLiteral("text.jpg")), 128},
        {dir.filePath(QStringLiteral("missing.jpg")), 128},
        {picture, 0},
        {picture, -5},
    };
    for (const Case& c : cases) {
        const QString out = dir.filePath(QStringLiteral("out.jpg"));
        EXPECT_THROW(makeThumbnail(c.picture, out, c.height), LibraryError)
            << c.picture.toStdString() << " " << c.height;
        // Every case uses the same output name, and no earlier case may have created it, so each
        // refusal leaves no file behind.
        EXPECT_FALSE(QFile::exists(out)) << c.picture.toStdString();
    }
    // A target folder that does not exist is refused with the same error type.
    EXPECT_THROW(makeThumbnail(picture, dir.filePath(QStringLiteral("no/such/folder/t.jpg")), 128),
                 LibraryError);
}

TEST(Thumbnail, TurnedPhotoGetsAnUprightThumbnail) {
    const QTemporaryDir dir;
    // Stored 400 x 200 with the black bar on the left; orientation 6 shows it 200 x 400 with
    // the bar at the top.
    const QString stored = makePicture(dir, QStringLiteral("stored.jpg"), 400, 200);
    const QString turned = dir.filePath(QStringLiteral("turned.jpg"));
    writeFile(turned, withOrientation(readFile(stored), 6));
    const QImage thumbnail = makeThumbnailImage(turned, 128);
    ASSERT_EQ(thumbnail.size(), QSize(64, 128));
    // The bar is the left eighth, 50 of 400 columns. Turned clockwise it becomes the top 50 of 400
    // rows, about 16 of 128, so row 2 lies in it and row 120 does not.
    EXPECT_LT(qGray(thumbnail.pixel(32, 2)), 40) << "the bar is at the top";
    EXPECT_GT(qGray(thumbnail.pixel(32, 120)), 40);
}

// Pictures a few bytes long that declare sizes no thumbnail should be made of: each is refused
// with a reason, before its pixels are decoded, and the whole table costs little memory.
TEST(Thumbnail, HostileHeadersAreRefusedUndecoded) {
    struct Case {
        const char* label;
        QByteArray bytes;
        const char* reason;  // part of the refusal's text; empty: any refusal
    };
    // A width that truncates to zero counts as too wide: 128 * 3 / 1000 = 0.384 becomes 0. Rows
    // with an empty reason accept any refusal.
    const Case cases[] = {
        {"grey PNG 600000 x 1", craftedPng(600000, 1, PngColour::Grey, 8, true), "wide"},
        {"RGB PNG 600000 x 1", craftedPng(600000, 1, PngColour::Rgb, 8, true), "wide"},
        {"PNG 20000 x 1", craftedPng(20000, 1, PngColour::Grey, 8, true), "wide"},
        {"PNG 1 x 600000, a thumbnail 0 wide", craftedPng(1, 600000), "wide"},
        {"PNG 3 x 1000, a thumbnail 0 wide", craftedPng(3, 1000, PngColour::Rgb, 8, true), "wide"},
        {"PNG 20000 x 20000", craftedPng(20000, 20000), "megapixels"},
        {"PNG 2^31-1 square", craftedPng(0x7FFFFFFF, 0x7FFFFFFF), ""},
        {"GIF 16000 x 1", craftedGif(16000, 1), "wide"},
        {"GIF 65535 x 65535", craftedGif(65535, 65535), "megapixels"},
        {"BMP 600000 x 1", craftedBmp(600000, 1), "wide"},
        {"BMP 30000 x -30000", craftedBmp(30000, -30000), ""},
        {"JPEG 65500 x 65500", craftedJpeg(65500, 65500), "megapixels"},
        {"JPEG 65500 x 1", craftedJpeg(65500, 1), "wide"},
        {"TIFF 100000 x 100000", craftedTiff(100000, 100000), "megapixels"},
        {"TIFF 100000 x 1", craftedTiff(100000, 1), "wide"},
        {"WebP 16383 x 16383", craftedWebp(16383, 16383), ""},
        {"WebP 16383 x 1", craftedWebp(16383, 1), "wide"},
    };
    rusage before{};
    // ru_maxrss is the process's peak resident size in kilobytes. Comparing peaks before and after
    // bounds the growth the whole table causes.
    getrusage(RUSAGE_SELF, &before);
    for (const Case& c : cases) {
        try {
            const QImage made = makeThumbnailImageOfBytes(c.bytes, 128);
            ADD_FAILURE() << c.label << ": a " << made.width() << " x " << made.height()
                          << " thumbnail was made";
        } catch (const LibraryError& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains(QLatin1String(c.reason)))
                << c.label << ": " << error.what();
        }
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // The bound is 256 MiB above the peak measured before the table ran.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KiB more at the peak";
}

// The thumbnail's sides are bounded on both ends: the widest panorama still passes, one pixel
// more does not; a height beyond the bound is refused like one of 0.
TEST(Thumbnail, SidesAreBounded) {
    using korvale::library::kMaxThumbnailSide;
    // A source exactly kMaxThumbnailSide wide at height 128 keeps that width, which is the largest
    // accepted.
    const QImage widest =
        makeThumbnailImageOfBytes(craftedPng(kMaxThumbnailSide, 128, PngColour::Rgb, 8, true), 128);
    EXPECT_EQ(widest.size(), QSize(kMaxThumbnailSide, 128));
    EXPECT_THROW(makeThumbnailImageOfBytes(
                     craftedPng(kMaxThumbnailSide + 1, 128, PngColour::Rgb, 8, true), 128),
                 LibraryError);
    const QByteArray small = craftedPng(64, 64, PngColour::Rgb, 8, true);
    // A square picture asked for at the largest height becomes kMaxThumbnailSide on both sides;
    // one pixel more in height is refused.
    EXPECT_EQ(makeThumbnailImageOfBytes(small, kMaxThumbnailSide).height(), kMaxThumbnailSide);
    EXPECT_THROW(makeThumbnailImageOfBytes(small, kMaxThumbnailSide + 1), LibraryError);
}
