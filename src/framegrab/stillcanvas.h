#pragma once

#include "framegrab/videopicture.h"

#include <QImage>
#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace korvale::framegrab {

// Where a picture of `source` size goes when fitted into `canvas` with its aspect ratio kept;
// the bands around it stay free. Bands of half a pixel round to the even neighbour. Empty when
// the picture has no pixels.
QRect fittedRect(QSize source, QSize canvas);

// The 220 x 128 picture a still is made of: sky blue, with video pictures drawn fitted into it.
class StillCanvas {
public:
    static constexpr int kWidth = 220;
    static constexpr int kHeight = 128;
    static constexpr QRgb kBackground = qRgb(166, 202, 240);  // sky blue

    StillCanvas();

    // Back to sky blue only.
    void clear();
    // Draws `picture` fitted over what the canvas shows; the bands keep their pixels.
    void draw(const VideoPicture& picture);

    const QImage& image() const { return m_image; }

private:
    QImage m_image;
};

}  // namespace korvale::framegrab
