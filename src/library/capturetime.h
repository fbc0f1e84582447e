#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace korvale::library {

// The moment a picture or video was taken: the instant, and the offset from UTC of the clock
// that took it, so the page shows the time as the camera's clock read it.
struct CaptureTime {
    qint64 ms = 0;          // milliseconds since the epoch (UTC)
    int offsetMinutes = 0;  // east of UTC
};

// Where a capture time came from, best first.
enum class CaptureSource { Embedded, FileName, FileTime };

// A camera's clock reading without an offset ("2024:01:31 12:34:56") is taken as the program's
// local time then.
CaptureTime localCaptureTime(int year, int month, int day, int hour, int minute, int second,
                             int millisecond = 0);
// An instant shown in the program's local time.
CaptureTime captureTimeAt(qint64 ms);

// "2024-01-31T12:34:56+05:00": the clock reading with its offset, as the page gets it.
QByteArray captureTimeText(const CaptureTime& time);

// Reads `length` bytes at `offset` of the file being looked at: fewer at its end, none on error.
using ReadAt = std::function<QByteArray(qint64 offset, qint64 length)>;

// How many bytes of a file's start are read first: every JPEG, PNG and phone HEIC seen keeps
// its Exif there.
inline constexpr qint64 kCaptureHeadBytes = 64 * 1024;

// The date a picture's own Exif gives (DateTimeOriginal with OffsetTimeOriginal and
// SubSecTimeOriginal) for JPEG, PNG, TIFF and HEIF/HEIC/AVIF, from `head` (the file's first
// bytes) and, for what lies beyond it, `readAt`. Bounded: at most a few small reads whatever
// the file says.
std::optional<CaptureTime> embeddedCaptureTime(QByteArrayView head, const ReadAt& readAt);

// The date and time in a phone's file name: "IMG_20240131_123456.jpg",
// "PXL_20240131_123456789.jpg", "VID_20240131_123456.mp4", "Screenshot_2024-01-31-12-34-56.png",
// "IMG-20240131-WA0001.jpg" (midnight of that day).
std::optional<CaptureTime> fileNameCaptureTime(QStringView name);

// Whether `name` is a video the picture readers do not look into (its creation time comes
// from the video module).
bool isVideoName(QByteArrayView name);

// The capture time of the file `path` named `name`, whose modification time is `modifiedMs`:
// its own date, else its name's, else that time. `videoTime` reads a video's creation time
// (may be empty).
using VideoTime = std::function<std::optional<qint64>(const QString& path)>;
CaptureTime readCaptureTime(const QByteArray& path, QByteArrayView name, qint64 modifiedMs,
                            const VideoTime& videoTime, CaptureSource* source = nullptr);

}  // namespace korvale::library
