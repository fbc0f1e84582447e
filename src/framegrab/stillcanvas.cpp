/*
 * Fits a picture into the 220 x 128 sky-blue still with its aspect ratio kept, and draws it there.
 */
#include "framegrab/stillcanvas.h"

#include "framegrab/rounding.h"

namespace korvale::framegrab {

// For 640 x 480 the height limits: (220 - 170.67) / 2 = 24.67 rounds to 25, giving (25, 0, 170,
// 128).
QRect fittedRect(QSize source, QSize canvas) {
    const int sourceWidth = source.width();
    const int sourceHeight = source.height();
    const int width = canvas.width();
    const int height = canvas.height();
    if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) {
        return {};
    }
    const double widthScale = double(sourceWidth) / width;
    const double heightScale = double(sourceHeight) / height;
    if (widthScale >= heightScale) {
        const int band = clampToInt(roundHalfEven((height - sourceHeight / widthScale) / 2));
        return QRect(0, band, width, height - 2 * band);
    }
    const int band = clampToInt(roundHalfEven((width - sourceWidth / heightScale) / 2));
    return QRect(band, 0, width - 2 * band, height);
}

// A QImage of a given size starts with undefined pixels, so it is filled at once.
StillCanvas::StillCanvas() : m_image(kWidth, kHeight, QImage::Format_RGB32) {
    clear();
}

void StillCanvas::clear() {
    m_image.fill(kBackground);
}

void StillCanvas::draw(const VideoPicture& picture) {
    const QRect target = fittedRect(QSize(picture.width(), picture.height()), m_image.size());
    // A picture without pixels leaves the canvas unchanged.
    if (!target.isEmpty()) {
        picture.drawInto(m_image, target);
    }
}

}  // namespace korvale::framegrab
