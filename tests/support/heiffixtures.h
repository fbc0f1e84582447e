#pragma once
// HEIC and AVIF pictures made at test time by libheif's encoders (x265 and aom, as heif-enc
// uses them), with the file's own rotation and mirroring and an EXIF orientation as phones
// write them.

#include <QByteArray>
#include <QImage>

#include <libheif/heif.h>

#include <cstring>

namespace korvale::testing {

enum class HeifCoding { Hevc, Av1 };

struct HeifOptions {
    HeifCoding coding = HeifCoding::Hevc;
    // Written as the file's own transformation (irot and imir boxes), numbered as EXIF
    // orientations are: 6 shows the stored picture turned 90 degrees clockwise.
    int orientation = 1;
    // An EXIF block with this orientation; 0 for none.
    int exifOrientation = 0;
    int quality = 90;
};

// A TIFF block (EXIF) holding an orientation only.
inline QByteArray exifWithOrientation(int orientation) {
    QByteArray tiff("II*\0\x08\0\0\0", 8);       // little-endian, first directory at 8
    tiff.append("\x01\0", 2);                    // one entry
    tiff.append("\x12\x01\x03\0\x01\0\0\0", 8);  // Orientation, SHORT, count 1
    tiff.append(static_cast<char>(orientation & 0xff));
    tiff.append(static_cast<char>(orientation >> 8));
    tiff.append("\0\0\0\0\0\0", 6);  // value padding, no next directory
    return tiff;
}

// `picture` in a HEIF file; empty when libheif has no encoder for the coding asked for.
inline QByteArray encodeHeif(const QImage& picture, const HeifOptions& options = {}) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    const heif_compression_format format =
        options.coding == HeifCoding::Hevc ? heif_compression_HEVC : heif_compression_AV1;
    QByteArray out;
    if (heif_context_get_encoder_for_format(context, format, &encoder).code == heif_error_Ok) {
        heif_encoder_set_lossy_quality(encoder, options.quality);
        heif_image* image = nullptr;
        heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB,
                          heif_chroma_interleaved_RGB, &image);
        heif_image_add_plane(image, heif_channel_interleaved, rgb.width(), rgb.height(), 8);
        int stride = 0;
        std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y) {
            std::memcpy(plane + static_cast<qsizetype>(y) * stride, rgb.constScanLine(y),
                        static_cast<size_t>(rgb.width()) * 3);
        }
        heif_encoding_options* encoding = heif_encoding_options_alloc();
        encoding->image_orientation = static_cast<heif_orientation>(options.orientation);
        heif_image_handle* handle = nullptr;
        if (heif_context_encode_image(context, image, encoder, encoding, &handle).code ==
            heif_error_Ok) {
            if (options.exifOrientation != 0) {
                const QByteArray exif = exifWithOrientation(options.exifOrientation);
                heif_context_add_exif_metadata(context, handle, exif.constData(),
                                               static_cast<int>(exif.size()));
            }
            heif_writer writer{};
            writer.writer_api_version = 1;
            writer.write = [](heif_context*, const void* data, size_t size,
                              void* userdata) -> heif_error {
                static_cast<QByteArray*>(userdata)->append(static_cast<const char*>(data),
                                                           static_cast<qsizetype>(size));
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, ""};
            };
            heif_context_write(context, &writer, &out);
            heif_image_handle_release(handle);
        }
        heif_encoding_options_free(encoding);
        heif_image_release(image);
        heif_encoder_release(encoder);
    }
    heif_context_free(context);
    return out;
}

}  // namespace korvale::testing
