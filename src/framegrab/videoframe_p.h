#pragma once

// Shared by the decoder and the picture; the only header that pulls in FFmpeg's frame type.
#include "framegrab/videopicture.h"

extern "C" {
#include <libavutil/frame.h>
}

namespace korvale::framegrab {

struct VideoPicture::Frame {
    explicit Frame(AVFrame* f) : frame(f) {}
    ~Frame() { av_frame_free(&frame); }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    AVFrame* frame;
};

}  // namespace korvale::framegrab
