// The time a picture was taken: its Exif in JPEG, PNG, TIFF and HEIC files written at test time
// with exiftool, the dates phones put in file names, and the file time when there is neither.
#include "library/capturetime.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <utime.h>

using namespace korvale::library;

namespace {

// Runs a tool with its output merged and waits at most 60 s; returns true only when it finished
// with exit code 0, so a missing tool fails the ASSERT that calls it.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    return process.waitForFinished(60000) && process.exitCode() == 0;
}

// Milliseconds since the epoch for an ISO text with milliseconds; a trailing Z makes it UTC.
qint64 utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODateWithMs).toMSecsSinceEpoch();
}

// The clock reading `taken` shows, without its offset.
QString clockOf(const CaptureTime& taken) {
    // The first 19 characters are date and clock, YYYY-MM-DDTHH:MM:SS; an offset follows them when
    // there is one.
    return QString::fromLatin1(captureTimeText(taken).left(19));
}

// Empty when the file cannot be opened.
QByteArray readAll(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

TEST(CaptureTime, ExifOfEveryPictureFormat) {
    QTemporaryDir dir;
    struct Case {
        const char* name;
        QStringList tags;
        const char* text;  // as the page gets it; without an offset only the clock is compared
    };
    // Each format is checked with and without an offset; an expected text is longer than 19
    // characters only when it carries one.
    const Case cases[] = {
        {"offset.jpg",
         {"-DateTimeOriginal=2021:03:04 10:00:00", "-OffsetTimeOriginal=+02:00"},
         "2021-03-04T10:00:00+02:00"},
        {"plain.jpg", {"-DateTimeOriginal=2020:12:31 23:59:58"}, "2020-12-31T23:59:58"},
        {"west.png",
         {"-DateTimeOriginal=2024:05:06 07:08:09", "-OffsetTimeOriginal=-03:30"},
         "2024-05-06T07:08:09-03:30"},
        {"plain.png", {"-DateTimeOriginal=2024:05:06 07:08:09"}, "2024-05-06T07:08:09"},
        {"offset.tif",
         {"-DateTimeOriginal=2022:01:02 03:04:05", "-OffsetTimeOriginal=+00:00"},
         "2022-01-02T03:04:05+00:00"},
        {"offset.heic",
         {"-DateTimeOriginal=2023:11:12 13:14:15", "-OffsetTimeOriginal=+09:00"},
         "2023-11-12T13:14:15+09:00"},
        {"plain.heic", {"-DateTimeOriginal=2019:02:03 04:05:06"}, "2019-02-03T04:05:06"},
    };
    // One gradient PNG is the source; HEIC files are made from it with heif-enc and the others
    // with convert.
    const QString png = dir.filePath(QStringLiteral("source.png"));
    ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("40x30"),
                                                QStringLiteral("gradient:red-blue"), png}));
    for (const Case& c : cases) {
        const QString name = dir.filePath(QString::fromLatin1(c.name));
        if (name.endsWith(QLatin1String(".heic"))) {
            ASSERT_TRUE(run(QStringLiteral("heif-enc"), {QStringLiteral("-o"), name, png}));
        } else {
            ASSERT_TRUE(run(QStringLiteral("convert"), {png, name}));
        }
        ASSERT_TRUE(run(QStringLiteral("exiftool"),
                        QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} +
                            c.tags + QStringList{name}))
            << c.name;
        // source starts as FileTime, so finding Embedded afterwards shows readCaptureTime wrote
        // it; the file time of 0 and the empty video reader leave Exif as the only source.
        CaptureSource source = CaptureSource::FileTime;
        const CaptureTime taken = readCaptureTime(QFile::encodeName(name), c.name, 0, {}, &source);
        EXPECT_EQ(source, CaptureSource::Embedded) << c.name;
        const QString text = QString::fromLatin1(c.text);
        // With an offset, both the full text and the absolute instant must match; without one,
        // only the clock reading is compared.
        if (text.size() > 19) {
            EXPECT_EQ(QString::fromLatin1(captureTimeText(taken)), text) << c.name;
            EXPECT_EQ(taken.ms, QDateTime::fromString(text, Qt::ISODate).toMSecsSinceEpoch());
        } else {
            EXPECT_EQ(clockOf(taken), text) << c.name;
        }

        // Cut short anywhere, the file gives its time or none, and nothing else happens.
        const QByteArray bytes = readAll(name);
        // Prefixes grow 7 bytes at a time from empty. readAt serves bytes only from the prefix,
        // returning nothing past its end and a shortened slice at its edge, so embeddedCaptureTime
        // sees a file cut at that length. Any time it still returns must equal the full file's.
        for (qsizetype length = 0; length < bytes.size(); length += 7) {
            const QByteArrayView head = QByteArrayView(bytes).first(length);
            const ReadAt readAt = [head](qint64 offset, qint64 wanted) {
                return offset >= head.size()
                           ? QByteArray()
                           : head.sliced(offset, std::min(wanted, head.size() - offset))
                                 .toByteArray();
            };
            const std::optional<CaptureTime> cut = embeddedCaptureTime(head, readAt);
            if (cut) {
                EXPECT_EQ(cut->ms, taken.ms) << c.name << " cut at " << length;
            }
        }
    }
}

// SubSecTimeOriginal 25 is a fraction, 0.25 s, so the time lands 250 ms after the whole second.
TEST(CaptureTime, FractionsOfASecond) {
    QTemporaryDir dir;
    const QString name = dir.filePath(QStringLiteral("burst.jpg"));
    ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"),
                                                QStringLiteral("xc:red"), name}));
    ASSERT_TRUE(run(QStringLiteral("exiftool"),
                    {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                     QStringLiteral("-DateTimeOriginal=2021:03:04 10:00:00"),
                     QStringLiteral("-OffsetTimeOriginal=+00:00"),
                     QStringLiteral("-SubSecTimeOriginal=25"), name}));
    EXPECT_EQ(readCaptureTime(QFile::encodeName(name), "burst.jpg", 0, {}).ms,
              utc("2021-03-04T10:00:00.250Z"));
}

TEST(CaptureTime, DatesInPhoneFileNames) {
    struct Case {
        const char* name;
        const char* clock;  // nullptr: none
    };
    // Accepted: IMG_, PXL_ (digits after the seconds ignored), VID_, Screenshot_ with dashes, a
    // bare date_time, and IMG-date-WA, which has no clock and gives midnight. Refused: the spaced
    // screenshot form, names without a full date, month 13, hour 25, and a digit run longer than a
    // date.
    const Case cases[] = {
        {"IMG_20240131_123456.jpg", "2024-01-31T12:34:56"},
        {"PXL_20240131_123456789.jpg", "2024-01-31T12:34:56"},
        {"PXL_20240131_123456789.MP.jpg", "2024-01-31T12:34:56"},
        {"VID_20231224_180000.mp4", "2023-12-24T18:00:00"},
        {"Screenshot_2024-01-31-12-34-56.png", "2024-01-31T12:34:56"},
        {"Screenshot 2024-01-31 at 12.34.56.png", nullptr},
        {"Screenshot_2024-01-31-12-34-56-123_com.android.chrome.jpg", "2024-01-31T12:34:56"},
        {"IMG-20240131-WA0001.jpg", "2024-01-31T00:00:00"},
        {"20240131_123456.jpg", "2024-01-31T12:34:56"},
        {"IMG_0001.JPG", nullptr},
        {"IMG_20241332_123456.jpg", nullptr},  // no thirteenth month
        {"IMG_20240131_256000.jpg", nullptr},  // nor a 25th hour
        {"photo-2024.jpg", nullptr},
        {"120240131_123456.jpg", nullptr},  // a longer number is no date
    };
    for (const Case& c : cases) {
        const std::optional<CaptureTime> taken = fileNameCaptureTime(QString::fromLatin1(c.name));
        ASSERT_EQ(taken.has_value(), c.clock != nullptr) << c.name;
        if (taken) {
            EXPECT_EQ(clockOf(*taken), QString::fromLatin1(c.clock)) << c.name;
        }
    }
}

TEST(CaptureTime, ThePicturesOwnDateComesBeforeItsNameAndFileTime) {
    // One file has Exif and a dated name, one has only a dated name, and one has neither; Exif
    // must win over the name, and the name over the given file time.
    QTemporaryDir dir;
    const QString dated = dir.filePath(QStringLiteral("IMG_20200101_000000.jpg"));
    const QString plain = dir.filePath(QStringLiteral("IMG_20200101_000001.jpg"));
    const QString none = dir.filePath(QStringLiteral("holiday.jpg"));
    for (const QString& name : {dated, plain, none}) {
        ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("8x8"),
                                                    QStringLiteral("xc:red"), name}));
    }
    ASSERT_TRUE(run(QStringLiteral("exiftool"),
                    {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                     QStringLiteral("-DateTimeOriginal=2021:03:04 10:00:00"),
                     QStringLiteral("-OffsetTimeOriginal=+00:00"), dated}));
    const qint64 fileTime = utc("2017-06-01T08:00:00Z");
    struct Case {
        QString path;
        CaptureSource source;
    };
    for (const Case& c :
         {Case{dated, CaptureSource::Embedded}, Case{plain, CaptureSource::FileName},
          Case{none, CaptureSource::FileTime}}) {
        // source starts as Embedded, so the FileName and FileTime results show it was written.
        CaptureSource source = CaptureSource::Embedded;
        const QByteArray path = QFile::encodeName(c.path);
        const CaptureTime taken =
            readCaptureTime(path, path.mid(path.lastIndexOf('/') + 1), fileTime, {}, &source);
        EXPECT_EQ(source, c.source) << c.path.toStdString();
        if (c.source == CaptureSource::FileTime) {
            EXPECT_EQ(taken.ms, fileTime);
        }
    }
    // A video's creation time comes from the video reader; without one, as for pictures.
    const VideoTime videoTime = [](const QString&) { return std::optional<qint64>(1234000); };
    EXPECT_EQ(
        readCaptureTime("/nowhere/VID_20200101_000000.mp4", "VID_20200101_000000.mp4", 0, videoTime)
            .ms,
        1234000);
    EXPECT_EQ(clockOf(readCaptureTime("/nowhere/VID_20200101_000000.mp4", "VID_20200101_000000.mp4",
                                      0, {})),
              QStringLiteral("2020-01-01T00:00:00"));
}
