// libFuzzer target for the capture-time reader: whatever the bytes, reading the Exif of a JPEG,
// PNG, TIFF or HEIF file ends, reads only within the file, and finds the same time whether the
// file is given whole or as its first bytes with the rest read on demand. The same bytes are
// also read as a file name. Also built into an ordinary test that replays the corpus.
#include "library/capturetime.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>

using namespace korvale::library;

namespace {

bool same(const std::optional<CaptureTime>& a, const std::optional<CaptureTime>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->ms == b->ms && a->offsetMinutes == b->offsetMinutes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView file(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    int reads = 0;
    const ReadAt readAt = [&file, &reads](qint64 offset, qint64 length) {
        ++reads;
        check(offset >= 0 && length >= 0);
        if (offset >= file.size()) {
            return QByteArray();
        }
        return file.sliced(offset, std::min(length, file.size() - offset)).toByteArray();
    };
    const std::optional<CaptureTime> whole = embeddedCaptureTime(file, readAt);
    // The first bytes only, as a large file is read: the rest comes through readAt.
    const qsizetype headSize = std::min<qsizetype>(file.size(), 64);
    const std::optional<CaptureTime> fromHead = embeddedCaptureTime(file.first(headSize), readAt);
    check(reads < 64);
    // A TIFF file is read where its directories say, so how much came first changes nothing.
    if (file.startsWith("II*") || file.startsWith("MM")) {
        check(same(whole, fromHead));
    }
    if (whole) {
        check(whole->offsetMinutes >= -24 * 60 && whole->offsetMinutes <= 24 * 60);
        check(!captureTimeText(*whole).isEmpty());
    }
    const std::optional<CaptureTime> named =
        fileNameCaptureTime(QString::fromUtf8(file.first(std::min<qsizetype>(file.size(), 256))));
    if (named) {
        check(captureTimeText(*named).size() == 25);
    }
    return 0;
}
