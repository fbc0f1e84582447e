/*
 * Turns a decoded frame, shared with the decoder, into RGB32 pixels with swscale only when it is
 * drawn. drawInto builds a one-off scaling context from the frame's size and pixel format to the
 * target rectangle. For non-RGB sources it sets the YUV-to-RGB coefficients and range from the
 * frame's own colour fields. It then writes straight into the target image's memory at the
 * rectangle's corner. toImage allocates an image at the picture's size and draws into all of it.
 */
#include "framegrab/videopicture.h"

#include "framegrab/videoframe_p.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace korvale::framegrab {

namespace {

// Matches QImage::Format_RGB32 (0xffRRGGBB in native byte order).
constexpr AVPixelFormat kTargetFormat = AV_PIX_FMT_RGB32;
// Used to turn the rectangle's left edge into a byte offset, so it must match the 4-byte pixels of
// kTargetFormat.
constexpr int kTargetBytesPerPixel = 4;

// The "J" formats are the plain YUV layouts with full-range samples; swscale wants them named
// as such, with the range given separately.
AVPixelFormat withoutFullRangeAlias(AVPixelFormat format, bool& fullRange) {
    // fullRange is only ever set here, never cleared, so the caller's value read from color_range
    // stands for non-J formats; YUVJ420P yields YUV420P with fullRange true even when color_range
    // is unspecified.
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            fullRange = true;
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            fullRange = true;
            return AV_PIX_FMT_YUV411P;
        default:
            return format;
    }
}

int swsColorspace(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_DEFAULT;
    }
}

}  // namespace

VideoPicture::VideoPicture() = default;
VideoPicture::~VideoPicture() = default;
VideoPicture::VideoPicture(const VideoPicture&) = default;
VideoPicture& VideoPicture::operator=(const VideoPicture&) = default;

int VideoPicture::width() const {
    return m_frame ? m_frame->frame->width : 0;
}

int VideoPicture::height() const {
    return m_frame ? m_frame->frame->height : 0;
}

void VideoPicture::clear() {
    m_frame.reset();
}

bool VideoPicture::drawInto(QImage& target, const QRect& rect) const {
    // A rectangle partly outside the target is refused because sws_scale writes rect.height()
    // lines of rect.width() pixels from the computed origin with no clipping.
    if (isNull() || rect.isEmpty() || !target.rect().contains(rect) ||
        target.format() != QImage::Format_RGB32) {
        return false;
    }
    const AVFrame* frame = m_frame->frame;
    bool fullRange = frame->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat source =
        withoutFullRangeAlias(static_cast<AVPixelFormat>(frame->format), fullRange);
    // One smaller side is enough: 1920×1080 into 960×1080 uses area averaging, while into
    // 1920×1080 or larger it uses bicubic.
    const bool shrinking = rect.width() < frame->width || rect.height() < frame->height;
    const int algorithm = shrinking ? SWS_AREA : SWS_BICUBIC;
    SwsContext* sws = sws_getContext(
        frame->width, frame->height, source, rect.width(), rect.height(), kTargetFormat,
        algorithm | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    if (sws == nullptr) {
        return false;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(source);
    // The source table follows the frame's colorspace and range; the destination is the default
    // table at full range, with brightness 0 and contrast and saturation at 1.0 in 16.16 fixed
    // point.
    if (descriptor != nullptr && (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0) {
        constexpr int kUnitContrast = 1 << 16;
        constexpr int kUnitSaturation = 1 << 16;
        sws_setColorspaceDetails(sws, sws_getCoefficients(swsColorspace(frame->colorspace)),
                                 fullRange ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 kUnitContrast, kUnitSaturation);
    }
    const qsizetype stride = target.bytesPerLine();
    // A rectangle at left 10, top 20 with a 400-byte stride starts 20 × 400 + 10 × 4 = 8040 bytes
    // into the image.
    uchar* origin =
        target.bits() + rect.top() * stride + qsizetype(rect.left()) * kTargetBytesPerPixel;
    uint8_t* planes[4] = {origin, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    const int lines =
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
    // Freed before the result is checked, so a short conversion does not leak the context.
    sws_freeContext(sws);
    // Success means exactly one output line for each line of the rectangle.
    return lines == rect.height();
}

QImage VideoPicture::toImage() const {
    if (isNull()) {
        return {};
    }
    QImage image(width(), height(), QImage::Format_RGB32);
    // A null image here means the allocation failed.
    if (image.isNull() || !drawInto(image, image.rect())) {
        return {};
    }
    return image;
}

}  // namespace korvale::framegrab
