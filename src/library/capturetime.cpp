/*
 * Finds when a picture or video was taken: the file's own Exif date first, then a date in its
 * name, then its modification time. Picture formats are told apart by their first bytes. JPEG
 * segments, PNG chunks and HEIF boxes are walked to the Exif block, which TiffBlock reads through
 * two directories to the original date and its offset and fraction tags. Most work uses the file's
 * first kCaptureHeadBytes, and TIFF and HEIF files may read further through a ReadAt bound to an
 * open File. Each loop is capped by a constant or by the bytes in hand.
 */
#include "library/capturetime.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

namespace korvale::library {

namespace {

// Exif's entries per directory and the bytes of one Exif block: far above what cameras write,
// low enough that a hostile file costs nothing.
constexpr quint32 kMostDirectoryEntries = 1024;
constexpr qint64 kMostExifBytes = 256 * 1024;
// A HEIF file's "meta" box is read whole up to this size to find where its Exif lies.
constexpr qint64 kMostMetaBytes = 1024 * 1024;
// Boxes looked through at a HEIF file's top level and in its "meta" box.
constexpr int kMostBoxes = 64;
// PNG chunks looked through before the pictures' data.
constexpr int kMostPngChunks = 256;

constexpr quint16 kExifDirectoryTag = 0x8769;
constexpr quint16 kDateTimeOriginalTag = 0x9003;
constexpr quint16 kOffsetTimeOriginalTag = 0x9011;
constexpr quint16 kSubSecTimeOriginalTag = 0x9291;
constexpr quint16 kAsciiType = 2;

// Reads `bytes` bytes (at most four) from `at`, most significant first; the caller has checked
// that they lie within `b`. Example: 00 00 01 02 gives 258.
quint32 bigEndian(QByteArrayView b, qsizetype at, int bytes) {
    quint32 value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    }
    return value;
}

// The same for up to eight bytes. With zero bytes it gives 0, which the iloc reader relies on for
// fields whose size is 0.
quint64 bigEndian64(QByteArrayView b, qsizetype at, int bytes) {
    quint64 value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | static_cast<unsigned char>(b[at + i]);
    }
    return value;
}

// A TIFF block (Exif's layout): in memory, or the file itself read through `readAt`.
class TiffBlock {
public:
    // `bytes` is the block from its header on. `readAt` serves only offsets beyond it, and it is
    // given only when the block is the whole file, so its offsets are file offsets.
    TiffBlock(QByteArrayView bytes, const ReadAt* readAt) : m_bytes(bytes), m_readAt(readAt) {}

    std::optional<CaptureTime> captureTime();

private:
    // Bytes at `offset` of the block come from memory when they lie wholly within it, else through
    // `readAt`. A negative request, one longer than kMostExifBytes, or a short read gives an empty
    // array, which callers test by size.
    QByteArray read(qint64 offset, qint64 length) const {
        if (offset < 0 || length < 0 || length > kMostExifBytes) {
            return {};
        }
        if (offset + length <= m_bytes.size()) {
            return m_bytes.sliced(offset, length).toByteArray();
        }
        if (m_readAt && *m_readAt) {
            QByteArray got = (*m_readAt)(offset, length);
            return got.size() == length ? got : QByteArray();
        }
        return {};
    }
    // A number of `bytes` bytes at `at`, in the block's byte order as set from the header.
    // Example: bytes 34 12 give 0x1234 little-endian and 0x3412 big-endian.
    quint32 number(QByteArrayView b, qsizetype at, int bytes) const {
        quint32 value = 0;
        for (int i = 0; i < bytes; ++i) {
            const int shift = m_littleEndian ? 8 * i : 8 * (bytes - 1 - i);
            value |= quint32{static_cast<unsigned char>(b[at + i])} << shift;
        }
        return value;
    }
    // One directory entry: its type, its count of values, and the four bytes that hold the value
    // itself or, when it does not fit, its offset in the block.
    struct Field {
        quint16 type = 0;
        quint32 count = 0;
        QByteArray inlineValue;  // the four bytes of the entry's value
    };
    // The fields of the directory at `offset` whose tags are asked for.
    bool readDirectory(qint64 offset, std::initializer_list<quint16> tags,
                       std::array<std::optional<Field>, 3>& found) const;
    QByteArray text(const Field& field) const;

    // Views the caller's bytes, which must outlive the block.
    QByteArrayView m_bytes;
    const ReadAt* m_readAt;
    // Set by captureTime from the header before any number past it is read.
    bool m_littleEndian = false;
};

// Each entry is twelve bytes: tag, type, count, then the value or its offset. `found[k]` gets the
// first entry whose tag is the k-th of `tags`, so later duplicates are ignored and absent tags
// leave their slot empty. The function fails only when the count or the entries cannot be read.
// The count is capped at kMostDirectoryEntries, so at most 12288 bytes of entries are read.
bool TiffBlock::readDirectory(qint64 offset, std::initializer_list<quint16> tags,
                              std::array<std::optional<Field>, 3>& found) const {
    const QByteArray countBytes = read(offset, 2);
    if (countBytes.size() != 2) {
        return false;
    }
    const quint32 count = std::min(number(countBytes, 0, 2), kMostDirectoryEntries);
    const QByteArray entries = read(offset + 2, qint64{count} * 12);
    if (entries.size() != qint64{count} * 12) {
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        const qsizetype at = qsizetype{i} * 12;
        const auto tag = static_cast<quint16>(number(entries, at, 2));
        // The slot follows the tag's position in `tags`, so callers tell the fields apart by
        // index.
        qsizetype slot = 0;
        for (const quint16 wanted : tags) {
            if (tag == wanted && !found[static_cast<size_t>(slot)]) {
                found[static_cast<size_t>(slot)] =
                    Field{static_cast<quint16>(number(entries, at + 2, 2)),
                          number(entries, at + 4, 4), entries.sliced(at + 8, 4)};
            }
            ++slot;
        }
    }
    return true;
}

QByteArray TiffBlock::text(const Field& field) const {
    // Only text values of 1 to 64 characters are taken, which bounds the read below.
    if (field.type != kAsciiType || field.count == 0 || field.count > 64) {
        return {};
    }
    // Up to four characters sit in the entry itself; longer text lies at the offset that those
    // four bytes give.
    QByteArray value = field.count <= 4 ? field.inlineValue.first(field.count)
                                        : read(number(field.inlineValue, 0, 4), field.count);
    // Text ends at its first NUL, and surrounding spaces are dropped as well.
    const qsizetype end = value.indexOf('\0');
    if (end >= 0) {
        value.truncate(end);
    }
    return value.trimmed();
}

// Parses `count` decimal digits at `at` into `value`. It returns false when they run past the text
// or any of them is not a digit, and `value` is then left partly built. Example: "2024" gives
// 2024.
bool digits(QByteArrayView text, qsizetype at, qsizetype count, int& value) {
    value = 0;
    if (at + count > text.size()) {
        return false;
    }
    for (qsizetype i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Accepts years 1900 to 2200, a real calendar day, and a second up to 60; the same check serves
// Exif dates and file names.
bool validClock(int year, int month, int day, int hour, int minute, int second) {
    return year >= 1900 && year <= 2200 && QDate::isValid(year, month, day) && hour >= 0 &&
           hour < 24 && minute >= 0 && minute < 60 && second >= 0 && second < 61;
}

// "+05:00", "-03:30"; nothing for anything else.
std::optional<int> offsetMinutes(QByteArrayView text) {
    // Example: "-03:30" gives -(3*60+30) = -210. Hours above 14 are refused.
    int hours = 0;
    int minutes = 0;
    if (text.size() != 6 || (text[0] != '+' && text[0] != '-') || text[3] != ':' ||
        !digits(text, 1, 2, hours) || !digits(text, 4, 2, minutes) || hours > 14 || minutes > 59) {
        return std::nullopt;
    }
    const int offset = hours * 60 + minutes;
    return text[0] == '-' ? -offset : offset;
}

// The block starts with its byte order: "II" for little-endian, "MM" for big-endian. At byte 4
// comes the first directory's offset.
std::optional<CaptureTime> TiffBlock::captureTime() {
    const QByteArray header = read(0, 8);
    if (header.size() != 8) {
        return std::nullopt;
    }
    if (header.startsWith("II*\0")) {
        m_littleEndian = true;
    } else if (!header.startsWith(QByteArrayView("MM\0*", 4))) {
        return std::nullopt;
    }
    std::array<std::optional<Field>, 3> first;
    // The first directory only points to the Exif directory; that directory's offset is the Exif
    // entry's four value bytes.
    if (!readDirectory(number(header, 4, 4), {kExifDirectoryTag}, first) || !first[0]) {
        return std::nullopt;
    }
    std::array<std::optional<Field>, 3> exif;
    // The slots are 0 for the clock, 1 for its offset and 2 for the fraction of a second; only the
    // clock is required.
    if (!readDirectory(number(first[0]->inlineValue, 0, 4),
                       {kDateTimeOriginalTag, kOffsetTimeOriginalTag, kSubSecTimeOriginalTag},
                       exif) ||
        !exif[0]) {
        return std::nullopt;
    }
    // "2024:01:31 12:34:56"
    const QByteArray clock = text(*exif[0]);
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    // Digits are taken at fixed places, and the separators between them are not checked. Example:
    // "2024:01:31 12:34:56" gives 2024, 1, 31, 12, 34, 56.
    if (clock.size() < 19 || !digits(clock, 0, 4, year) || !digits(clock, 5, 2, month) ||
        !digits(clock, 8, 2, day) || !digits(clock, 11, 2, hour) || !digits(clock, 14, 2, minute) ||
        !digits(clock, 17, 2, second) || !validClock(year, month, day, hour, minute, second)) {
        return std::nullopt;
    }
    // The fraction's first three digits are milliseconds, padded when shorter: "5" gives 500, "12"
    // gives 120, "123456" gives 123. Anything else leaves 0.
    int millisecond = 0;
    if (exif[2]) {
        const QByteArray fraction = text(*exif[2]);
        int value = 0;
        if (!fraction.isEmpty() &&
            digits(fraction, 0, std::min<qsizetype>(fraction.size(), 3), value)) {
            for (qsizetype i = fraction.size(); i < 3; ++i) {
                value *= 10;
            }
            millisecond = value;
        }
    }
    // Without a valid offset, the reading is taken as local time. With one, it is fixed to that
    // offset: 12:00 at +05:00 gives 07:00 UTC and keeps 300 minutes.
    const std::optional<int> offset = exif[1] ? offsetMinutes(text(*exif[1])) : std::nullopt;
    if (!offset) {
        return localCaptureTime(year, month, day, hour, minute, second, millisecond);
    }
    const QDateTime clockTime(QDate(year, month, day), QTime(hour, minute, second, millisecond),
                              QTimeZone(*offset * 60));
    return CaptureTime{clockTime.toMSecsSinceEpoch(), *offset};
}

// Caps in-memory Exif at kMostExifBytes. Without `readAt`, offsets past that read as nothing.
std::optional<CaptureTime> fromTiff(QByteArrayView bytes, const ReadAt* readAt = nullptr) {
    if (bytes.size() > kMostExifBytes) {
        bytes = bytes.first(kMostExifBytes);
    }
    return TiffBlock(bytes, readAt).captureTime();
}

constexpr QByteArrayView kExifHeader("Exif\0\0", 6);

// Walks the segments after the two-byte start marker. Each segment is FF, a marker byte, and a
// two-byte length that counts itself. Example: at 2 with length 16, the next segment starts at 2 +
// 4 + 14 = 20. Only an E1 segment that lies wholly in `head` and starts with the Exif header is
// read; its TIFF block follows that header.
std::optional<CaptureTime> fromJpeg(QByteArrayView head) {
    qsizetype at = 2;
    // Any byte that is not a marker stops the walk, so a walk that lands in picture data ends
    // instead of misreading it.
    while (at + 4 <= head.size()) {
        if (static_cast<unsigned char>(head[at]) != 0xFF) {
            return std::nullopt;
        }
        const auto marker = static_cast<unsigned char>(head[at + 1]);
        if (marker == 0xFF) {
            ++at;  // fill byte
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            return std::nullopt;  // the picture's data begins: no Exif before it
        }
        const qsizetype length = bigEndian(head, at + 2, 2);
        // A length below 2 would not move the walk forward.
        if (length < 2) {
            return std::nullopt;
        }
        const qsizetype body = at + 4;
        if (marker == 0xE1 && body + length - 2 <= head.size() &&
            head.sliced(body, length - 2).startsWith(kExifHeader)) {
            return fromTiff(
                head.sliced(body + kExifHeader.size(), length - 2 - kExifHeader.size()));
        }
        at = body + length - 2;
    }
    return std::nullopt;
}

// Walks the chunks after the eight-byte signature. Each chunk is a four-byte length, a four-byte
// type, the data and a four-byte check, so the next one starts 12 + length bytes on. The first
// eXIf chunk is read, with any leading Exif header removed.
std::optional<CaptureTime> fromPng(QByteArrayView head) {
    qsizetype at = 8;
    for (int chunk = 0; chunk < kMostPngChunks && at + 8 <= head.size(); ++chunk) {
        const qint64 length = bigEndian(head, at, 4);
        const QByteArrayView type = head.sliced(at + 4, 4);
        if (type == "IDAT" || type == "IEND") {
            return std::nullopt;
        }
        // A chunk running past `head` ends the search whatever its type, since the walk cannot
        // step over it.
        if (length > head.size() - at - 8) {
            return std::nullopt;
        }
        if (type == "eXIf") {
            QByteArrayView exif = head.sliced(at + 8, length);
            if (exif.startsWith(kExifHeader)) {
                exif = exif.sliced(kExifHeader.size());
            }
            return fromTiff(exif);
        }
        at += 12 + length;
    }
    return std::nullopt;
}

// A box of an ISO media file: its type and where its contents lie within `bytes`.
struct Box {
    QByteArrayView type;
    qint64 start = 0;  // of the contents
    qint64 end = 0;
};

// The box at `at` in `bytes`, whose enclosing box ends at `end`; a box may run past `bytes`
// (not read yet) but not past `end`.
std::optional<Box> boxAt(QByteArrayView bytes, qint64 at, qint64 end) {
    // Reads the four-byte size and the type. Size 1 means a 64-bit size follows the type, and size
    // 0 means the box runs to `end`. Example: at 0 with size 24, the contents run from 8 to 24.
    if (at + 8 > bytes.size() || at + 8 > end) {
        return std::nullopt;
    }
    quint64 size = bigEndian(bytes, at, 4);
    qint64 header = 8;
    if (size == 1) {
        if (at + 16 > bytes.size()) {
            return std::nullopt;
        }
        size = bigEndian64(bytes, at + 8, 8);
        header = 16;
    } else if (size == 0) {
        size = static_cast<quint64>(end - at);
    }
    // A size smaller than its own header, or one running past the enclosing box, is refused; this
    // keeps every later `end - start` non-negative.
    if (size < static_cast<quint64>(header) || size > static_cast<quint64>(end - at)) {
        return std::nullopt;
    }
    return Box{bytes.sliced(at + 4, 4), at + header, at + static_cast<qint64>(size)};
}

// The Exif item's place in a HEIF file, from its "meta" box held whole in `meta`.
std::optional<std::pair<qint64, qint64>> exifItemPlace(QByteArrayView meta) {
    // A full box: version and flags first.
    qint64 at = 4;
    // Scans the meta box's children for two boxes: the item information box gives the Exif item's
    // ID, and the item location box tells where that ID's data lies.
    std::optional<quint32> exifItem;
    std::optional<Box> locations;
    for (int i = 0; i < kMostBoxes; ++i) {
        const std::optional<Box> box = boxAt(meta, at, meta.size());
        if (!box) {
            break;
        }
        if (box->type == "iinf" && box->end - box->start >= 6) {
            const int version = static_cast<unsigned char>(meta[box->start]);
            // Version 0 keeps a two-byte entry count after version and flags, later versions a
            // four-byte one; the entries follow it.
            qint64 entry = box->start + 4 + (version == 0 ? 2 : 4);
            for (int e = 0; e < 4096 && !exifItem; ++e) {
                const std::optional<Box> info = boxAt(meta, entry, box->end);
                if (!info) {
                    break;
                }
                const qint64 length = info->end - info->start;
                if (info->type == "infe" && length >= 4) {
                    const int infoVersion = static_cast<unsigned char>(meta[info->start]);
                    // Item info version 2 holds a two-byte item ID at 4 and the item type at 8.
                    // Version 3 holds a four-byte ID and the type at 10. Other versions are passed
                    // over.
                    if (infoVersion == 2 && length >= 12 &&
                        meta.sliced(info->start + 8, 4) == "Exif") {
                        exifItem = bigEndian(meta, info->start + 4, 2);
                    } else if (infoVersion == 3 && length >= 14 &&
                               meta.sliced(info->start + 10, 4) == "Exif") {
                        exifItem = bigEndian(meta, info->start + 4, 4);
                    }
                }
                entry = info->end;
            }
        } else if (box->type == "iloc") {
            locations = box;
        }
        at = box->end;
    }
    if (!exifItem || !locations) {
        return std::nullopt;
    }
    const QByteArrayView iloc = meta.sliced(locations->start, locations->end - locations->start);
    if (iloc.size() < 8) {
        return std::nullopt;
    }
    // Byte 4 gives the sizes of each extent's offset and length. Byte 5 gives the sizes of the
    // base offset and, from version 1, the extent index. Each size must be 0, 4 or 8 bytes.
    const int version = static_cast<unsigned char>(iloc[0]);
    const int offsetSize = static_cast<unsigned char>(iloc[4]) >> 4;
    const int lengthSize = static_cast<unsigned char>(iloc[4]) & 15;
    const int baseSize = static_cast<unsigned char>(iloc[5]) >> 4;
    const int indexSize = version >= 1 ? static_cast<unsigned char>(iloc[5]) & 15 : 0;
    const auto validSize = [](int size) { return size == 0 || size == 4 || size == 8; };
    if (version > 2 || !validSize(offsetSize) || !validSize(lengthSize) || !validSize(baseSize) ||
        !validSize(indexSize)) {
        return std::nullopt;
    }
    qint64 p = 6;
    const int countSize = version < 2 ? 2 : 4;
    if (p + countSize > iloc.size()) {
        return std::nullopt;
    }
    const quint32 items = bigEndian(iloc, p, countSize);
    p += countSize;
    // Each item holds its ID, a construction method from version 1, a data reference, the base
    // offset, an extent count and its extents. The fixed part is checked before it is read, and
    // each item's extents are checked as one block.
    for (quint32 item = 0; item < items && item < 4096; ++item) {
        const int idSize = version < 2 ? 2 : 4;
        const qint64 fixed = idSize + (version >= 1 ? 2 : 0) + 2 + baseSize + 2;
        if (p + fixed > iloc.size()) {
            return std::nullopt;
        }
        const quint32 id = bigEndian(iloc, p, idSize);
        p += idSize;
        int method = 0;
        if (version >= 1) {
            method = static_cast<int>(bigEndian(iloc, p, 2) & 15);
            p += 2;
        }
        p += 2;  // data reference
        const quint64 base = bigEndian64(iloc, p, baseSize);
        p += baseSize;
        const quint32 extents = bigEndian(iloc, p, 2);
        p += 2;
        const qint64 extentBytes = indexSize + offsetSize + lengthSize;
        if (p + qint64{extents} * extentBytes > iloc.size()) {
            return std::nullopt;
        }
        if (id == *exifItem) {
            // Only method 0 is taken, since the place is read below as a file offset, and only the
            // first extent is used.
            if (method != 0 || extents == 0) {
                return std::nullopt;
            }
            const quint64 offset = bigEndian64(iloc, p + indexSize, offsetSize);
            const quint64 length = bigEndian64(iloc, p + indexSize + offsetSize, lengthSize);
            // The place is the base plus the first extent's offset. The limits keep both it and
            // the length within qint64 before the casts.
            const quint64 place = base + offset;
            if (place > quint64{1} << 48 || length > quint64{1} << 32) {
                return std::nullopt;
            }
            return std::pair{static_cast<qint64>(place), static_cast<qint64>(length)};
        }
        p += qint64{extents} * extentBytes;
    }
    return std::nullopt;
}

// Walks the top-level boxes to the meta box and reads it whole, from `head` or through `readAt`.
// It then finds the Exif item's place and reads that item the same way.
std::optional<CaptureTime> fromHeif(QByteArrayView head, const ReadAt& readAt) {
    qint64 at = 0;
    for (int i = 0; i < kMostBoxes; ++i) {
        // Top-level boxes have no enclosing box, so this very large limit bounds them instead of
        // the file's size.
        const std::optional<Box> box = boxAt(head, at, std::numeric_limits<qint64>::max() / 2);
        if (!box) {
            return std::nullopt;
        }
        if (box->type == "meta") {
            const qint64 length = box->end - box->start;
            if (length > kMostMetaBytes) {
                return std::nullopt;
            }
            QByteArray read;
            QByteArrayView meta;
            if (box->end <= head.size()) {
                meta = head.sliced(box->start, length);
            } else if (readAt) {
                read = readAt(box->start, length);
                if (read.size() != length) {
                    return std::nullopt;
                }
                meta = read;
            } else {
                return std::nullopt;
            }
            const auto place = exifItemPlace(meta);
            if (!place || place->second < 4 || place->second > kMostExifBytes) {
                return std::nullopt;
            }
            QByteArray item;
            if (place->first + place->second <= head.size()) {
                item = head.sliced(place->first, place->second).toByteArray();
            } else if (readAt) {
                item = readAt(place->first, place->second);
            }
            if (item.size() != place->second) {
                return std::nullopt;
            }
            // The item starts with where its TIFF header lies after these four bytes.
            const qint64 skip = bigEndian(item, 0, 4);
            // Example: a 100-byte item starting 00 00 00 06 has its TIFF header at 4 + 6 = 10.
            if (skip > item.size() - 4) {
                return std::nullopt;
            }
            return fromTiff(QByteArrayView(item).sliced(4 + skip));
        }
        if (box->type == "mdat") {
            return std::nullopt;  // the pictures come before any "meta": nothing to find
        }
        at = box->end;
    }
    return std::nullopt;
}

// Only the brand right after "ftyp" is compared.
bool isHeifBrand(QByteArrayView brand) {
    static constexpr std::array<QByteArrayView, 9> kBrands = {
        "heic", "heix", "heim", "heis", "mif1", "msf1", "avif", "avis", "mif2"};
    return std::find(kBrands.begin(), kBrands.end(), brand) != kBrands.end();
}

// A phone's name of a day and time: "20240131_123456" and its like, after "IMG", "PXL", ...
std::optional<CaptureTime> compactNameTime(QByteArrayView name) {
    // Tries each start whose year is not preceded by a digit, so a date is not taken from inside a
    // longer number. Example: "PXL_20240131_123456789" gives 12:34:56.789.
    for (qsizetype at = 0; at + 15 <= name.size(); ++at) {
        if (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') {
            continue;
        }
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        if (!digits(name, at, 4, year) || !digits(name, at + 4, 2, month) ||
            !digits(name, at + 6, 2, day)) {
            continue;
        }
        const char separator = name[at + 8];
        if ((separator == '_' || separator == '-') && digits(name, at + 9, 2, hour) &&
            digits(name, at + 11, 2, minute) && digits(name, at + 13, 2, second) &&
            validClock(year, month, day, hour, minute, second)) {
            int millisecond = 0;
            // `digits` leaves a partial value when it fails, so the milliseconds are reset; a name
            // with fewer than three digits after the seconds keeps 0.
            if (!digits(name, at + 15, 3, millisecond)) {
                millisecond = 0;
            }
            return localCaptureTime(year, month, day, hour, minute, second, millisecond);
        }
        // WhatsApp's "IMG-20240131-WA0001": a day without its time.
        if (separator == '-' && name.sliced(at + 9).startsWith("WA") &&
            validClock(year, month, day, 0, 0, 0)) {
            return localCaptureTime(year, month, day, 0, 0, 0);
        }
    }
    return std::nullopt;
}

// "Screenshot_2024-01-31-12-34-56" and "2024-01-31 12.34.56".
std::optional<CaptureTime> dashedNameTime(QByteArrayView name) {
    // Looks for nineteen characters: year-month-day, then one of "-_ T", then hours, minutes and
    // seconds, with one of "-.:" before the minutes and before the seconds.
    for (qsizetype at = 0; at + 19 <= name.size(); ++at) {
        if (at > 0 && name[at - 1] >= '0' && name[at - 1] <= '9') {
            continue;
        }
        int year = 0;
        int month = 0;
        int day = 0;
        int hour = 0;
        int minute = 0;
        int second = 0;
        const auto isOneOf = [](char c, QByteArrayView set) { return set.contains(c); };
        if (digits(name, at, 4, year) && name[at + 4] == '-' && digits(name, at + 5, 2, month) &&
            name[at + 7] == '-' && digits(name, at + 8, 2, day) && isOneOf(name[at + 10], "-_ T") &&
            digits(name, at + 11, 2, hour) && isOneOf(name[at + 13], "-.:") &&
            digits(name, at + 14, 2, minute) && isOneOf(name[at + 16], "-.:") &&
            digits(name, at + 17, 2, second) &&
            validClock(year, month, day, hour, minute, second)) {
            return localCaptureTime(year, month, day, hour, minute, second);
        }
    }
    return std::nullopt;
}

// Owns a read-only descriptor, which is closed with the object. It cannot be copied, so the
// descriptor is closed only once.
class File {
public:
    explicit File(const QByteArray& path) : m_fd(::open(path.constData(), O_RDONLY | O_CLOEXEC)) {}
    ~File() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    bool isOpen() const { return m_fd >= 0; }
    // Reads with pread at any offset without moving a file position, and retries on interruption.
    // It ends early at the file's end or on an error, so callers compare the size. Requests above
    // kMostMetaBytes are refused.
    QByteArray read(qint64 offset, qint64 length) const {
        QByteArray bytes;
        if (offset < 0 || length <= 0 || length > kMostMetaBytes) {
            return bytes;
        }
        bytes.resize(length);
        qint64 done = 0;
        while (done < length) {
            const ssize_t got =
                ::pread(m_fd, bytes.data() + done, static_cast<size_t>(length - done),
                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                break;
            }
            done += got;
        }
        bytes.truncate(done);
        return bytes;
    }

private:
    int m_fd;
};

}  // namespace

CaptureTime localCaptureTime(int year, int month, int day, int hour, int minute, int second,
                             int millisecond) {
    // The offset is the program's zone offset at that moment, in minutes: a zone at UTC+1 gives
    // 60.
    const QDateTime local(QDate(year, month, day), QTime(hour, minute, second, millisecond));
    return {local.toMSecsSinceEpoch(), local.offsetFromUtc() / 60};
}

CaptureTime captureTimeAt(qint64 ms) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms);
    return {ms, local.offsetFromUtc() / 60};
}

// Shows the instant in a fixed zone of its own offset, so the clock reads as it did when the
// picture was taken. Example: -210 minutes gives the suffix "-03:30", from 210/60 = 3 and 210%60 =
// 30.
QByteArray captureTimeText(const CaptureTime& time) {
    const QDateTime clock =
        QDateTime::fromMSecsSinceEpoch(time.ms, QTimeZone(time.offsetMinutes * 60));
    const int offset = std::abs(time.offsetMinutes);
    return clock.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")).toLatin1() +
           (time.offsetMinutes < 0 ? '-' : '+') +
           QByteArray::number(offset / 60).rightJustified(2, '0') + ':' +
           QByteArray::number(offset % 60).rightJustified(2, '0');
}

std::optional<CaptureTime> embeddedCaptureTime(QByteArrayView head, const ReadAt& readAt) {
    // Chooses the reader by the file's first bytes. HEIF is taken only when the brand after "ftyp"
    // is one of the listed ones.
    if (head.size() >= 4 && head.startsWith("\xFF\xD8\xFF")) {
        return fromJpeg(head);
    }
    if (head.startsWith("\x89PNG\r\n\x1A\n")) {
        return fromPng(head);
    }
    // A TIFF file is itself the Exif block, so its offsets are file offsets, and `readAt` can
    // serve reads past `head`.
    if (head.startsWith("II*\0") || head.startsWith(QByteArrayView("MM\0*", 4))) {
        return TiffBlock(head, &readAt).captureTime();
    }
    if (head.size() >= 12 && head.sliced(4, 4) == "ftyp" && isHeifBrand(head.sliced(8, 4))) {
        return fromHeif(head, readAt);
    }
    return std::nullopt;
}

std::optional<CaptureTime> fileNameCaptureTime(QStringView name) {
    const QByteArray bytes = name.toUtf8();
    // The compact form is tried before the dashed one.
    if (std::optional<CaptureTime> time = compactNameTime(bytes)) {
        return time;
    }
    return dashedNameTime(bytes);
}

bool isVideoName(QByteArrayView name) {
    static constexpr std::array<QByteArrayView, 12> kEndings = {".mp4",  ".m4v", ".mov", ".mkv",
                                                                ".webm", ".avi", ".3gp", ".mpg",
                                                                ".mpeg", ".wmv", ".mts", ".m2ts"};
    // The ending from the last dot is compared in lower case, so "clip.MP4" matches ".mp4". A name
    // without a dot is not a video.
    const qsizetype dot = name.lastIndexOf('.');
    if (dot < 0) {
        return false;
    }
    const QByteArray ending = name.sliced(dot).toByteArray().toLower();
    return std::find(kEndings.begin(), kEndings.end(), QByteArrayView(ending)) != kEndings.end();
}

CaptureTime readCaptureTime(const QByteArray& path, QByteArrayView name, qint64 modifiedMs,
                            const VideoTime& videoTime, CaptureSource* source) {
    // Records which source gave the time, when the caller asked for it.
    const auto from = [source](CaptureSource how, CaptureTime time) {
        if (source) {
            *source = how;
        }
        return time;
    };
    // Videos are not opened here. Without `videoTime`, or when it finds nothing, they fall through
    // to the name and then to the modification time.
    if (isVideoName(name)) {
        if (videoTime) {
            if (const std::optional<qint64> ms = videoTime(QFile::decodeName(path))) {
                return from(CaptureSource::Embedded, captureTimeAt(*ms));
            }
        }
    } else {
        const File file(path);
        if (file.isOpen()) {
            const QByteArray head = file.read(0, kCaptureHeadBytes);
            // Reads past the head go through the same open File. The callback refers to `file` and
            // is used only within this block.
            const ReadAt readAt = [&file](qint64 offset, qint64 length) {
                return file.read(offset, length);
            };
            if (const std::optional<CaptureTime> time = embeddedCaptureTime(head, readAt)) {
                return from(CaptureSource::Embedded, *time);
            }
        }
    }
    if (const std::optional<CaptureTime> time =
            fileNameCaptureTime(QString::fromUtf8(name.data(), name.size()))) {
        return from(CaptureSource::FileName, *time);
    }
    // Falls back to the modification time, shown at the program's local offset.
    return from(CaptureSource::FileTime, captureTimeAt(modifiedMs));
}

}  // namespace korvale::library
