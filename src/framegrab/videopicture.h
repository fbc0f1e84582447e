#pragma once

#include <QImage>
#include <QRect>

#include <memory>

namespace korvale::framegrab {

// A decoded picture at its own size. Copies share the decoder's frame buffers instead of
// converting them, so a picture that is later replaced costs nothing; pixels are converted only
// when the picture is drawn.
class VideoPicture {
public:
    VideoPicture();
    ~VideoPicture();
    VideoPicture(const VideoPicture&);
    VideoPicture& operator=(const VideoPicture&);

    int width() const;
    int height() const;
    bool isNull() const { return width() <= 0 || height() <= 0; }

    // Back to 0 x 0.
    void clear();

    // Stretches the picture into `rect` of `target` (Format_RGB32), leaving the pixels outside
    // the rectangle as they are. False when there is nothing to draw or the conversion fails.
    bool drawInto(QImage& target, const QRect& rect) const;

    // The picture as RGB pixels at its own size; a null image when there is none.
    QImage toImage() const;

private:
    friend class VideoDecoder;
    struct Frame;
    std::shared_ptr<const Frame> m_frame;
};

}  // namespace korvale::framegrab
