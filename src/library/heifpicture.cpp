/*
 * Loads libheif once per process, resolving each function it calls by name, and reads the primary
 * image of a HEIF file through it. HeifPicture::Parts owns the context and primary image handle
 * that fromFile or fromBytes opens, checks every libheif error against the picture's label and
 * releases both when it goes. decode takes one of two paths: 8-bit pictures without alpha whose
 * colour matrix ycbcrMatrix knows are decoded as 4:2:0 YCbCr, then reduced and converted here in
 * fixed point; all others are decoded by libheif to interleaved RGB or RGBA at full size and
 * copied row by row into a QImage. isHeifFile, apart from these, tells a HEIF file from its "ftyp"
 * box.
 */
#include "library/heifpicture.h"

#include "library/libraryerror.h"
#include "platform/sharedlibrary.h"

#include <QFile>

#include <libheif/heif.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

namespace korvale::library {

namespace {

// The library's file name for the ABI of the headers we build with.
constexpr const char* kHeifLibraryFile = "libheif.so.1";

// The libheif functions the pictures call.
struct HeifLibrary {
    // Each pointer takes its type from the header's own declaration, so calls through it are
    // type-checked against the headers built with; all stay null until load() finds them.
    decltype(&::heif_context_alloc) contextAlloc = nullptr;
    decltype(&::heif_context_free) contextFree = nullptr;
    decltype(&::heif_context_read_from_file) readFromFile = nullptr;
    decltype(&::heif_context_read_from_memory_without_copy) readFromMemory = nullptr;
    decltype(&::heif_context_get_primary_image_handle) primaryHandle = nullptr;
    decltype(&::heif_image_handle_release) handleRelease = nullptr;
    decltype(&::heif_image_handle_get_width) handleWidth = nullptr;
    decltype(&::heif_image_handle_get_height) handleHeight = nullptr;
    decltype(&::heif_image_handle_get_ispe_width) ispeWidth = nullptr;
    decltype(&::heif_image_handle_get_ispe_height) ispeHeight = nullptr;
    decltype(&::heif_image_handle_has_alpha_channel) hasAlpha = nullptr;
    decltype(&::heif_image_handle_get_luma_bits_per_pixel) lumaBits = nullptr;
    decltype(&::heif_image_handle_get_chroma_bits_per_pixel) chromaBits = nullptr;
    decltype(&::heif_decoding_options_alloc) optionsAlloc = nullptr;
    decltype(&::heif_decoding_options_free) optionsFree = nullptr;
    decltype(&::heif_decode_image) decodeImage = nullptr;
    decltype(&::heif_image_release) imageRelease = nullptr;
    decltype(&::heif_image_get_width) imageWidth = nullptr;
    decltype(&::heif_image_get_height) imageHeight = nullptr;
    decltype(&::heif_image_get_chroma_format) imageChroma = nullptr;
    decltype(&::heif_image_get_plane_readonly) planeReadonly = nullptr;
    decltype(&::heif_image_handle_get_nclx_color_profile) handleNclx = nullptr;
    decltype(&::heif_nclx_color_profile_free) nclxFree = nullptr;
};

// The functions are usable only while `error` is empty; heifLibrary() checks that before handing
// them out.
struct Loaded {
    HeifLibrary functions;
    QString error;  // why it is not loaded, or empty
};

// The lookups are chained with &&, so the first symbol that is missing ends the search and its
// failure is what library.error() reports. heif_init is needed only here and is not kept.
Loaded load() {
    Loaded loaded;
    platform::SharedLibrary library(kHeifLibraryFile);
    HeifLibrary& f = loaded.functions;
    decltype(&::heif_init) init = nullptr;
    const bool all = library.find("heif_init", init) &&
                     library.find("heif_context_alloc", f.contextAlloc) &&
                     library.find("heif_context_free", f.contextFree) &&
                     library.find("heif_context_read_from_file", f.readFromFile) &&
                     library.find("heif_context_read_from_memory_without_copy", f.readFromMemory) &&
                     library.find("heif_context_get_primary_image_handle", f.primaryHandle) &&
                     library.find("heif_image_handle_release", f.handleRelease) &&
                     library.find("heif_image_handle_get_width", f.handleWidth) &&
                     library.find("heif_image_handle_get_height", f.handleHeight) &&
                     library.find("heif_image_handle_get_ispe_width", f.ispeWidth) &&
                     library.find("heif_image_handle_get_ispe_height", f.ispeHeight) &&
                     library.find("heif_image_handle_has_alpha_channel", f.hasAlpha) &&
                     library.find("heif_image_handle_get_luma_bits_per_pixel", f.lumaBits) &&
                     library.find("heif_image_handle_get_chroma_bits_per_pixel", f.chromaBits) &&
                     library.find("heif_decoding_options_alloc", f.optionsAlloc) &&
                     library.find("heif_decoding_options_free", f.optionsFree) &&
                     library.find("heif_decode_image", f.decodeImage) &&
                     library.find("heif_image_release", f.imageRelease) &&
                     library.find("heif_image_get_width", f.imageWidth) &&
                     library.find("heif_image_get_height", f.imageHeight) &&
                     library.find("heif_image_get_chroma_format", f.imageChroma) &&
                     library.find("heif_image_get_plane_readonly", f.planeReadonly) &&
                     library.find("heif_image_handle_get_nclx_color_profile", f.handleNclx) &&
                     library.find("heif_nclx_color_profile_free", f.nclxFree);
    // Called only when every symbol was found; a failing init is recorded through the same fail()
    // as a missing symbol, so one error string covers both.
    if (all && init(nullptr).code != heif_error_Ok) {
        library.fail(
            QStringLiteral("%1 cannot be initialised").arg(QLatin1String(kHeifLibraryFile)));
    }
    loaded.error = library.error();
    return loaded;
}

// The library, loaded on the first call from any thread.
const HeifLibrary& heifLibrary(const QString& label) {
    // C++ runs a function-local static's initialiser exactly once, even when several threads call
    // at the same moment. A failed load is kept, not retried: every later call throws with the
    // same reason.
    static const Loaded kLoaded = load();  // once, thread-safe
    if (!kLoaded.error.isEmpty()) {
        throw LibraryError(
            QStringLiteral("Unable to read the picture %1: %2").arg(label, kLoaded.error));
    }
    return kLoaded.functions;
}

// Brands of the "ftyp" box that name a HEIF still image: HEVC-coded (heic...), AV1-coded (avif,
// avis) and the general image brands every HEIF file carries (mif1, msf1).
constexpr std::array<const char*, 10> kHeifBrands = {"heic", "heix", "heim", "heis", "hevc",
                                                     "hevx", "mif1", "msf1", "avif", "avis"};

// Compares exactly four bytes, so `brand` must be a four-byte slice, which is what isHeifFile
// passes.
bool isHeifBrand(QByteArrayView brand) {
    return std::any_of(kHeifBrands.cbegin(), kHeifBrands.cend(),
                       [brand](const char* known) { return brand == QByteArrayView(known, 4); });
}

// The factors of one YCbCr to RGB conversion, in 1/65536 units.
struct YcbcrMatrix {
    // Fixed point with kOne (65536) as 1.0: the defaults are a unit luma scale and no chroma
    // contribution.
    int yOffset = 0;
    int yScale = 65536;
    int crToRed = 0;
    int cbToGreen = 0;
    int crToGreen = 0;
    int cbToBlue = 0;
};

constexpr int kOne = 65536;

// The matrix of `coefficients` (H.273) in full or limited range; false for those this program
// leaves to libheif.
bool ycbcrMatrix(int coefficients, bool fullRange, YcbcrMatrix* matrix) {
    // Example for BT.601 in full range: kg = 1 - 0.299 - 0.114 = 0.587, crToRed = fixed(2 * 0.701)
    // = fixed(1.402) = 91881, cbToBlue = fixed(2 * 0.886) = fixed(1.772) = 116130.
    double kr = 0;
    double kb = 0;
    switch (coefficients) {
        case heif_matrix_coefficients_ITU_R_BT_709_5:
            kr = 0.2126;
            kb = 0.0722;
            break;
        case heif_matrix_coefficients_unspecified:
        case heif_matrix_coefficients_ITU_R_BT_470_6_System_B_G:
        case heif_matrix_coefficients_ITU_R_BT_601_6:
            kr = 0.299;
            kb = 0.114;
            break;
        case heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance:
            kr = 0.2627;
            kb = 0.0593;
            break;
        default:
            return false;
    }
    const double kg = 1.0 - kr - kb;
    // Limited range stretches luma 16..235 and chroma 16..240 to the full 0..255, hence 255/219
    // and 255/224.
    const double yScale = fullRange ? 1.0 : 255.0 / 219.0;
    const double cScale = fullRange ? 1.0 : 255.0 / 224.0;
    // Adding 0.5 before truncating rounds each positive factor to the nearest unit.
    const auto fixed = [](double value) { return static_cast<int>(value * kOne + 0.5); };
    matrix->yOffset = fullRange ? 0 : 16;
    matrix->yScale = fixed(yScale);
    matrix->crToRed = fixed(cScale * 2 * (1 - kr));
    matrix->cbToGreen = fixed(cScale * 2 * kb * (1 - kb) / kg);
    matrix->crToGreen = fixed(cScale * 2 * kr * (1 - kr) / kg);
    matrix->cbToBlue = fixed(cScale * 2 * (1 - kb));
    return true;
}

int clampByte(int value) {
    return std::clamp(value, 0, 255);
}

// The kOne / 2 added to luma makes each >> 16 round to the nearest value instead of truncating.
// Example in full range with cb = cr = 128: both chroma terms are 0, so y = 100 gives (100 * 65536
// + 32768) >> 16 = 100 in all three channels.
QRgb rgbOf(const YcbcrMatrix& m, int y, int cb, int cr) {
    const int luma = (y - m.yOffset) * m.yScale + kOne / 2;
    const int blue = cb - 128;
    const int red = cr - 128;
    return qRgb(clampByte((luma + red * m.crToRed) >> 16),
                clampByte((luma - blue * m.cbToGreen - red * m.crToGreen) >> 16),
                clampByte((luma + blue * m.cbToBlue) >> 16));
}

// One plane of a decoded picture.
struct Plane {
    // `stride` is the byte distance between the starts of two rows, which may exceed `width`.
    const std::uint8_t* data = nullptr;
    int stride = 0;
    int width = 0;
    int height = 0;
};

// A null QImage is how Qt reports that it could not allocate the pixels, so it is turned into the
// same std::bad_alloc the header promises.
QImage newImage(int width, int height, QImage::Format format) {
    QImage image(width, height, format);
    if (image.isNull()) {
        throw std::bad_alloc();
    }
    return image;
}

// A 4:2:0 picture in 32-bit pixels, reduced by `shrink` each way: each pixel is the mean of the
// luma samples under it and of the chroma samples under those.
QImage rgbOfYcbcr420(const Plane& y, const Plane& cb, const Plane& cr, const YcbcrMatrix& matrix,
                     int shrink) {
    // Rounded up so a partial block at the edge still gets a pixel: a luma width of 4001 with
    // shrink 4 gives 1001 columns.
    const int width = (y.width + shrink - 1) / shrink;
    const int height = (y.height + shrink - 1) / shrink;
    QImage image = newImage(width, height, QImage::Format_RGB32);
    // The smaller of the two chroma planes, so every chroma index below stays inside both.
    const int chromaWidth = std::min(cb.width, cr.width);
    const int chromaHeight = std::min(cb.height, cr.height);
    if (chromaWidth < 1 || chromaHeight < 1) {
        throw LibraryError(QStringLiteral("its chroma planes are empty"));
    }
    // Full size: chroma sample (x/2, row/2) covers each luma pixel, clamped to the last chroma row
    // or column in case a chroma plane is shorter than half the luma rounded up.
    if (shrink == 1) {
        for (int row = 0; row < height; ++row) {
            const std::uint8_t* luma = y.data + static_cast<qsizetype>(row) * y.stride;
            const int chromaRow = std::min(row >> 1, chromaHeight - 1);
            const std::uint8_t* blue = cb.data + static_cast<qsizetype>(chromaRow) * cb.stride;
            const std::uint8_t* red = cr.data + static_cast<qsizetype>(chromaRow) * cr.stride;
            auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
            for (int x = 0; x < width; ++x) {
                const int c = std::min(x >> 1, chromaWidth - 1);
                out[x] = rgbOf(matrix, luma[x], blue[c], red[c]);
            }
        }
        return image;
    }
    // Sums per output column of the rows of one output row, and how many samples each holds.
    std::vector<std::uint32_t> lumaSum(width);
    std::vector<std::uint32_t> lumaCount(width);
    std::vector<std::uint32_t> blueSum(width);
    std::vector<std::uint32_t> redSum(width);
    std::vector<std::uint32_t> chromaCount(width);
    // The smallest shift with 1 << shift >= shrink; x >> shift is then the output column, which is
    // exact for the powers of two the header allows (shrink 4 gives shift 2).
    int shift = 0;
    while ((1 << shift) < shrink) {
        ++shift;
    }
    for (int row = 0; row < height; ++row) {
        std::fill(lumaSum.begin(), lumaSum.end(), 0);
        std::fill(lumaCount.begin(), lumaCount.end(), 0);
        std::fill(blueSum.begin(), blueSum.end(), 0);
        std::fill(redSum.begin(), redSum.end(), 0);
        std::fill(chromaCount.begin(), chromaCount.end(), 0);
        const int firstRow = row * shrink;
        // Clamped so the last output row takes only the luma rows that exist: with 11 rows and
        // shrink 4, output row 2 sums rows 8 to 10.
        const int endRow = std::min(y.height, firstRow + shrink);
        for (int r = firstRow; r < endRow; ++r) {
            const std::uint8_t* luma = y.data + static_cast<qsizetype>(r) * y.stride;
            for (int x = 0; x < y.width; ++x) {
                lumaSum[x >> shift] += luma[x];
                ++lumaCount[x >> shift];
            }
        }
        // The chroma rows and columns under those luma samples (a shrink of 2 or more covers
        // whole pairs, so none is shared by two output pixels).
        const int firstChromaRow = firstRow >> 1;
        // Rounded up so an odd last luma row still takes its chroma row; in the example above rows
        // 8 to 10 take chroma rows 4 and 5, as long as chromaHeight allows.
        const int endChromaRow = std::min(chromaHeight, (endRow + 1) >> 1);
        for (int r = firstChromaRow; r < endChromaRow; ++r) {
            const std::uint8_t* blue = cb.data + static_cast<qsizetype>(r) * cb.stride;
            const std::uint8_t* red = cr.data + static_cast<qsizetype>(r) * cr.stride;
            for (int c = 0; c < chromaWidth; ++c) {
                // Chroma column c lies under luma columns 2c and 2c + 1, so it goes to the output
                // column of 2c; the clamp keeps a wider chroma plane inside the image.
                const int x = std::min((c << 1) >> shift, width - 1);
                blueSum[x] += blue[c];
                redSum[x] += red[c];
                ++chromaCount[x];
            }
        }
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(row));
        for (int x = 0; x < width; ++x) {
            // A count of 0 is divided as 1 so an empty column cannot divide by zero; adding half
            // the count rounds to nearest, so a sum of 10 over 4 samples gives (10 + 2) / 4 = 3.
            const std::uint32_t n = std::max<std::uint32_t>(1, lumaCount[x]);
            const std::uint32_t m = std::max<std::uint32_t>(1, chromaCount[x]);
            out[x] = rgbOf(matrix, static_cast<int>((lumaSum[x] + n / 2) / n),
                           static_cast<int>((blueSum[x] + m / 2) / m),
                           static_cast<int>((redSum[x] + m / 2) / m));
        }
    }
    return image;
}

// Falls back to the numeric code and subcode when libheif gives no message or an empty one.
QString heifErrorText(const heif_error& error) {
    return error.message != nullptr && *error.message != '\0'
               ? QString::fromUtf8(error.message)
               : QStringLiteral("libheif error %1.%2")
                     .arg(static_cast<int>(error.code))
                     .arg(static_cast<int>(error.subcode));
}

}  // namespace

// Layout read: bytes 0..3 the box size, big-endian; 4..7 "ftyp"; 8..11 the major brand; 12..15 its
// version; compatible brands from 16 on.
bool isHeifFile(QByteArrayView head) {
    if (head.size() < 16 || head.sliced(4, 4) != QByteArrayView("ftyp")) {
        return false;
    }
    const auto byte = [&head](qsizetype i) { return static_cast<std::uint8_t>(head[i]); };
    const quint32 boxSize =
        (quint32{byte(0)} << 24) | (quint32{byte(1)} << 16) | (quint32{byte(2)} << 8) | byte(3);
    // The brand list ends at the box's own end or at the end of `head`, whichever comes first, so
    // bytes of a following box are never taken for brands. A box size of 0 or 1 leaves only the
    // major brand to be checked.
    const qsizetype end = std::min<qsizetype>(head.size(), boxSize);
    if (isHeifBrand(head.sliced(8, 4))) {
        return true;
    }
    // The compatible brands follow the major brand and its version.
    for (qsizetype at = 16; at + 4 <= end; at += 4) {
        if (isHeifBrand(head.sliced(at, 4))) {
            return true;
        }
    }
    return false;
}

// `library` points into the static table from heifLibrary(), which lives as long as the program.
// The handle is released before the context it came from.
struct HeifPicture::Parts {
    const HeifLibrary* library = nullptr;
    QString label;
    heif_context* context = nullptr;
    heif_image_handle* handle = nullptr;

    ~Parts() {
        if (handle != nullptr) {
            library->handleRelease(handle);
        }
        if (context != nullptr) {
            library->contextFree(context);
        }
    }

    // Every failure while opening or decoding ends here, so each message names the picture by its
    // label.
    [[noreturn]] void fail(const QString& why) const {
        throw LibraryError(QStringLiteral("Unable to read the picture %1: %2").arg(label, why));
    }
    void check(const heif_error& error) const {
        if (error.code != heif_error_Ok) {
            fail(heifErrorText(error));
        }
    }

    // `read` is the only step that differs between a file and bytes in memory; everything after it
    // is shared.
    static std::unique_ptr<Parts> open(
        const QString& label,
        const std::function<heif_error(const HeifLibrary&, heif_context*)>& read);

    // Whether the picture is decoded as 4:2:0 and converted here (8 bits, no alpha, colours of
    // a matrix this program knows), and the matrix.
    bool convertsHere(YcbcrMatrix* matrix) const {
        // Alpha or more than 8 bits per sample sends the picture to libheif's own conversion,
        // which keeps the alpha channel.
        if (library->hasAlpha(handle) != 0 || library->lumaBits(handle) != 8 ||
            library->chromaBits(handle) != 8) {
            return false;
        }
        heif_color_profile_nclx* nclx = nullptr;
        // `named` is true only when libheif read the profile without error.
        const bool named = library->handleNclx(handle, &nclx).code == heif_error_Ok;
        // libheif may hand out a profile with its error, for values it does not know.
        const std::unique_ptr<heif_color_profile_nclx, decltype(library->nclxFree)> held(
            nclx, library->nclxFree);
        if (nclx == nullptr) {
            // libheif's own assumption for a file that names no colours.
            return ycbcrMatrix(heif_matrix_coefficients_ITU_R_BT_601_6, true, matrix);
        }
        // A profile that came with an error is freed by `held` but not used, so such pictures are
        // left to libheif.
        return named && ycbcrMatrix(nclx->matrix_coefficients, nclx->full_range_flag != 0, matrix);
    }
};

namespace {

// A decoded image, released when it goes.
struct DecodedImage {
    // `library` must be set before decoding so the destructor can release the image; copying is
    // deleted so one image is never released twice.
    const HeifLibrary* library = nullptr;
    heif_image* image = nullptr;
    DecodedImage() = default;
    DecodedImage(const DecodedImage&) = delete;
    DecodedImage& operator=(const DecodedImage&) = delete;
    ~DecodedImage() {
        if (image != nullptr) {
            library->imageRelease(image);
        }
    }
};

}  // namespace

// Defined here, where Parts is complete, because std::unique_ptr needs its full type to destroy
// it.
HeifPicture::HeifPicture(std::unique_ptr<Parts> parts) : m_parts(std::move(parts)) {}
HeifPicture::HeifPicture(HeifPicture&&) noexcept = default;
HeifPicture& HeifPicture::operator=(HeifPicture&&) noexcept = default;
HeifPicture::~HeifPicture() = default;

std::unique_ptr<HeifPicture::Parts> HeifPicture::Parts::open(
    const QString& label,
    const std::function<heif_error(const HeifLibrary&, heif_context*)>& read) {
    // Held in a unique_ptr from the start: any throw after contextAlloc frees the context, and the
    // handle once it exists, through ~Parts.
    auto parts = std::make_unique<Parts>();
    parts->label = label;
    parts->library = &heifLibrary(label);
    parts->context = parts->library->contextAlloc();
    if (parts->context == nullptr) {
        throw std::bad_alloc();
    }
    parts->check(read(*parts->library, parts->context));
    parts->check(parts->library->primaryHandle(parts->context, &parts->handle));
    const QSize coded(parts->library->ispeWidth(parts->handle),
                      parts->library->ispeHeight(parts->handle));
    // Pictures whose image size property is empty are rejected here, so an opened picture always
    // has a coded size.
    if (coded.isEmpty()) {
        parts->fail(QStringLiteral("it does not declare its size"));
    }
    return parts;
}

HeifPicture HeifPicture::fromFile(const QString& fileName, const QString& label) {
    // The local 8-bit file name libheif expects. The lambda captures it by reference, which holds
    // because open() calls `read` before returning.
    const QByteArray name = QFile::encodeName(fileName);
    return HeifPicture(Parts::open(label, [&name](const HeifLibrary& lib, heif_context* context) {
        return lib.readFromFile(context, name.constData(), nullptr);
    }));
}

HeifPicture HeifPicture::fromBytes(const QByteArray& bytes, const QString& label) {
    // libheif reads the bytes in place without copying them, which is why the header requires them
    // to outlive the picture.
    return HeifPicture(Parts::open(label, [&bytes](const HeifLibrary& lib, heif_context* context) {
        return lib.readFromMemory(context, bytes.constData(), static_cast<size_t>(bytes.size()),
                                  nullptr);
    }));
}

// Both sizes come from the handle, so neither one decodes anything.
QSize HeifPicture::size() const {
    return {m_parts->library->handleWidth(m_parts->handle),
            m_parts->library->handleHeight(m_parts->handle)};
}

QSize HeifPicture::codedSize() const {
    return {m_parts->library->ispeWidth(m_parts->handle),
            m_parts->library->ispeHeight(m_parts->handle)};
}

// Example for a 4032 x 3024 picture of 8 bits: 12,192,768 pixels * 1 * 7 = 85,349,376, plus
// 12,192,768 * 4 = 48,771,072, gives 134,120,448 bytes.
qint64 HeifPicture::decodingBytes() const {
    // The larger of the two sizes in each dimension, so the estimate never falls below either of
    // them.
    const QSize coded = codedSize().expandedTo(size());
    const int bits = std::max(m_parts->library->lumaBits(m_parts->handle),
                              m_parts->library->chromaBits(m_parts->handle));
    const qint64 bytesPerSample = bits > 8 ? 2 : 1;
    const qint64 pixels = static_cast<qint64>(coded.width()) * coded.height();
    // Three full planes at most (4:4:4), in the decoder and in libheif's copy; an alpha plane;
    // and libheif's interleaved RGBA when it converts.
    return pixels * bytesPerSample * (3 * 2 + 1) + pixels * 4;
}

// The same test decode() makes; the matrix it computes is thrown away.
bool HeifPicture::reducesWhileDecoding() const {
    YcbcrMatrix matrix;
    return m_parts->convertsHere(&matrix);
}

QImage HeifPicture::decode(int shrink) const {
    const HeifLibrary& lib = *m_parts->library;
    const Parts& parts = *m_parts;
    heif_image_handle* handle = parts.handle;
    const bool alpha = lib.hasAlpha(handle) != 0;

    // Frees the options on every way out of decode(), throws included.
    struct Options {
        const HeifLibrary& lib;
        heif_decoding_options* options;
        ~Options() { lib.optionsFree(options); }
    } options{lib, lib.optionsAlloc()};
    if (options.options == nullptr) {
        throw std::bad_alloc();
    }
    // Samples of more than 8 bits come out as 8-bit ones, which both copy paths below rely on.
    options.options->convert_hdr_to_8bit = 1;

    YcbcrMatrix matrix;
    if (parts.convertsHere(&matrix)) {
        // Taken as the decoder gives it and reduced before its colours are converted: a fraction
        // of the work of converting every pixel.
        DecodedImage decoded;
        decoded.library = &lib;
        parts.check(lib.decodeImage(handle, &decoded.image, heif_colorspace_YCbCr, heif_chroma_420,
                                    options.options));
        // 4:2:0 was asked for, but the plane geometry rgbOfYcbcr420 assumes is checked against
        // what was actually delivered.
        if (lib.imageChroma(decoded.image) != heif_chroma_420) {
            parts.fail(QStringLiteral("its decoded picture is not 4:2:0"));
        }
        {
            Plane planes[3];
            const heif_channel channels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
            for (int i = 0; i < 3; ++i) {
                planes[i].data = lib.planeReadonly(decoded.image, channels[i], &planes[i].stride);
                planes[i].width = lib.imageWidth(decoded.image, channels[i]);
                planes[i].height = lib.imageHeight(decoded.image, channels[i]);
                if (planes[i].data == nullptr || planes[i].width < 1 || planes[i].height < 1) {
                    parts.fail(QStringLiteral("its decoded planes are missing"));
                }
            }
            // A LibraryError from the conversion is thrown again with the picture's label in
            // front; std::bad_alloc passes through unchanged.
            try {
                return rgbOfYcbcr420(planes[0], planes[1], planes[2], matrix, shrink);
            } catch (const LibraryError& error) {
                parts.fail(QString::fromUtf8(error.what()));
            }
        }
    }

    // Anything else libheif converts to 8-bit RGB itself, at full size.
    DecodedImage decoded;
    decoded.library = &lib;
    // Reached only when convertsHere() said no, since fail() never returns. The interleaved layout
    // chosen here matches the QImage format picked below.
    parts.check(lib.decodeImage(handle, &decoded.image, heif_colorspace_RGB,
                                alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                options.options));
    int stride = 0;
    const std::uint8_t* data = lib.planeReadonly(decoded.image, heif_channel_interleaved, &stride);
    const int width = lib.imageWidth(decoded.image, heif_channel_interleaved);
    const int height = lib.imageHeight(decoded.image, heif_channel_interleaved);
    if (data == nullptr || width < 1 || height < 1) {
        parts.fail(QStringLiteral("its decoded picture is missing"));
    }
    const QImage::Format format = alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888;
    QImage image = newImage(width, height, format);
    const qsizetype rowBytes = static_cast<qsizetype>(width) * (alpha ? 4 : 3);
    // Guards the reads below: each row copies rowBytes from data + row * stride.
    if (stride < rowBytes) {
        parts.fail(QStringLiteral("its decoded rows are too short"));
    }
    // Copied row by row because libheif's stride and QImage's row padding may differ.
    for (int row = 0; row < height; ++row) {
        std::memcpy(image.scanLine(row), data + static_cast<qsizetype>(row) * stride,
                    static_cast<size_t>(rowBytes));
    }
    return image;
}

}  // namespace korvale::library
