// libFuzzer target for the thumbnail maker: picture bytes of any format in, a thumbnail within
// its bounds or a refusal out, whatever the bytes declare. Also built into an ordinary test
// that replays the corpus.
#include "library/libraryerror.h"
#include "library/thumbnail.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::library;

namespace {

constexpr int kHeight = 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray picture(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    try {
        const QImage thumbnail = makeThumbnailImageOfBytes(picture, kHeight);
        check(!thumbnail.isNull());
        check(thumbnail.height() == kHeight);
        check(thumbnail.width() >= 1 && thumbnail.width() <= kMaxThumbnailSide);
        // Grey pictures keep their one channel.
        check(thumbnail.format() == QImage::Format_RGB32 ||
              thumbnail.format() == QImage::Format_Grayscale8);
    } catch (const LibraryError&) {
        // A refusal is an answer.
    }
    return 0;
}
