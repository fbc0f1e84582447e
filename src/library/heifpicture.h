#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QImage>
#include <QSize>
#include <QString>

#include <memory>

namespace korvale::library {

// How many of a file's first bytes isHeifFile needs to tell.
inline constexpr qsizetype kHeifSniffBytes = 256;

// Whether `head`, the first bytes of a file, begins a HEIF file (HEIC, HEIF or AVIF, as phones
// write them): an ISO base media "ftyp" box whose brands name a HEIF image.
bool isHeifFile(QByteArrayView head);

// The primary image of a HEIF file, read through libheif. The library is loaded at the first
// use rather than with the program: it brings the HEVC and AV1 decoders with it, and a server
// that never meets such a picture need not load them. Nothing is decoded until decode().
class HeifPicture {
public:
    // Reads the file's boxes. Throws LibraryError, with `label` naming the picture, when the file
    // cannot be read or libheif cannot be loaded.
    static HeifPicture fromFile(const QString& fileName, const QString& label);
    // The same over bytes, which must outlive the picture.
    static HeifPicture fromBytes(const QByteArray& bytes, const QString& label);

    HeifPicture(HeifPicture&&) noexcept;
    HeifPicture& operator=(HeifPicture&&) noexcept;
    ~HeifPicture();

    // The size the picture is shown at: its rotation and clean aperture applied.
    QSize size() const;
    // The size its image size property declares before those: for a grid image, the whole
    // grid. Empty when the file declares none.
    QSize codedSize() const;
    // What the decoders take beside the picture decode() gives: the coded picture, held by the
    // decoder and by libheif, and libheif's own colour conversion where it makes one.
    qint64 decodingBytes() const;

    // Whether decode() reduces the picture by its `shrink`: 8-bit pictures without alpha, in
    // colours this program converts itself. Others are given at their full size.
    bool reducesWhileDecoding() const;

    // The picture with its rotation, mirroring and clean aperture applied (once: an EXIF
    // orientation in the file is not applied again), in 32-bit pixels or with its alpha
    // channel, reduced by `shrink` (1, 2, 4 or 8) each way by averaging where
    // reducesWhileDecoding(). Throws LibraryError when it cannot be decoded, std::bad_alloc when
    // memory runs out.
    QImage decode(int shrink) const;

private:
    struct Parts;
    explicit HeifPicture(std::unique_ptr<Parts> parts);
    std::unique_ptr<Parts> m_parts;
};

}  // namespace korvale::library
