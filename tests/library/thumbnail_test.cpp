#include "library/thumbnail.h"
#include "library/libraryerror.h"

#include "fixtures.h"

#include <QImage>
#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>

using korvale::library::LibraryError;
using korvale::library::makeThumbnail;
using korvale::library::makeThumbnailImage;
using korvale::library::testing::readFile;
using korvale::library::testing::writeFile;

namespace {

// A picture made by ImageMagick: a gradient with a white disc and a black bar, so both smooth
// areas and edges are compared.
QString makePicture(const QTemporaryDir& dir, const QString& name, int width, int height,
                    const QStringList& extra = {}) {
    const QString out = dir.filePath(name);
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
    args += extra;
    args.append(out);
    EXPECT_EQ(QProcess::execute(QStringLiteral("convert"), args), 0);
    return out;
}

// The thumbnail as an exact area average of the whole picture, in doubles.
QImage referenceAverage(const QImage& source, int width, int height) {
    const QImage rgb = source.convertToFormat(QImage::Format_RGB32);
    QImage out(width, height, QImage::Format_RGB32);
    const double sx = static_cast<double>(rgb.width()) / width;
    const double sy = static_cast<double>(rgb.height()) / height;
    for (int ty = 0; ty < height; ++ty) {
        for (int tx = 0; tx < width; ++tx) {
            double sum[3] = {0, 0, 0};
            double area = 0;
            for (int y = static_cast<int>(ty * sy); y < std::ceil((ty + 1) * sy); ++y) {
                const double cy = std::min(y + 1.0, (ty + 1) * sy) - std::max<double>(y, ty * sy);
                for (int x = static_cast<int>(tx * sx); x < std::ceil((tx + 1) * sx); ++x) {
                    const double cx =
                        std::min(x + 1.0, (tx + 1) * sx) - std::max<double>(x, tx * sx);
                    const QRgb p = rgb.pixel(x, y);
                    sum[0] += qRed(p) * cx * cy;
                    sum[1] += qGreen(p) * cx * cy;
                    sum[2] += qBlue(p) * cx * cy;
                    area += cx * cy;
                }
            }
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
    QByteArray tiff("II*\0\x08\0\0\0", 8);       // little-endian, first directory at 8
    tiff.append("\x01\0", 2);                    // one entry
    tiff.append("\x12\x01\x03\0\x01\0\0\0", 8);  // Orientation, SHORT, count 1
    tiff.append(static_cast<char>(orientation & 0xff));
    tiff.append(static_cast<char>(orientation >> 8));
    tiff.append("\0\0\0\0\0\0", 6);  // value padding, no next directory
    const QByteArray payload = QByteArray("Exif\0\0", 6) + tiff;
    const int length = static_cast<int>(payload.size()) + 2;
    QByteArray segment("\xFF\xE1", 2);
    segment.append(static_cast<char>(length >> 8));
    segment.append(static_cast<char>(length & 0xff));
    segment += payload;
    return jpeg.left(2) + segment + jpeg.mid(2);
}

}  // namespace

TEST(Thumbnail, SizeKeepsProportionsByTruncation) {
    const QTemporaryDir dir;
    struct Case {
        int width, height, thumbnailHeight, expectedWidth;
    };
    const Case cases[] = {
        {1024, 768, 128, 170},  // 170.67 truncated
        {100, 50, 128, 256},    // small pictures are enlarged
        {1024, 768, 64, 85},    // the height setting is read at every call
        {3, 1000, 128, 1},      // 0.38 would be no picture at all: one pixel wide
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
        ASSERT_EQ(thumbnail.size(), QSize(192, 128));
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
                image.setPixel(x, y, x % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0));
            }
        }
        const QString name = dir.filePath(QStringLiteral("s%1.png").arg(width));
        image.save(name);
        return name;
    };
    const QImage picked = makeThumbnailImage(stripes(32, 32), 16);    // 1024 pixels
    const QImage averaged = makeThumbnailImage(stripes(33, 32), 16);  // 1056 pixels
    for (int x = 0; x < picked.width(); ++x) {
        const int grey = qGray(picked.pixel(x, 5));
        EXPECT_TRUE(grey == 0 || grey == 255) << x;
    }
    for (int x = 1; x + 1 < averaged.width(); ++x) {
        const int grey = qGray(averaged.pixel(x, 5));
        EXPECT_GT(grey, 60) << x;
        EXPECT_LT(grey, 195) << x;
    }
}

TEST(Thumbnail, ReadsEveryUploadFormat) {
    const QTemporaryDir dir;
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
    ASSERT_TRUE(bytes.startsWith("\xFF\xD8"));
    EXPECT_TRUE(bytes.contains("\xFF\xC0")) << "baseline frame";
    EXPECT_FALSE(bytes.contains("\xFF\xC2")) << "no progressive frame";
    EXPECT_EQ(QImage(out).size(), QSize(170, 128));
}

TEST(Thumbnail, RefusesWhatCannotBeMade) {
    const QTemporaryDir dir;
    const QString picture = makePicture(dir, QStringLiteral("p.jpg"), 640, 480);
    QByteArray damaged = readFile(picture);
    damaged.replace(2, 200, QByteArray(200, '\x55'));  // the header is gone
    const QString damagedName = dir.filePath(QStringLiteral("damaged.jpg"));
    writeFile(damagedName, damaged);
    writeFile(dir.filePath(QStringLiteral("text.jpg")), "not a picture at all");

    struct Case {
        QString picture;
        int height;
    };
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
        EXPECT_FALSE(QFile::exists(out)) << c.picture.toStdString();
    }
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
    EXPECT_LT(qGray(thumbnail.pixel(32, 2)), 40) << "the bar is at the top";
    EXPECT_GT(qGray(thumbnail.pixel(32, 120)), 40);
}
