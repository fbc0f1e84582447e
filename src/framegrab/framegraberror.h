#pragma once

#include <QString>

#include <stdexcept>

namespace korvale::framegrab {

// The still could not be written. It reaches the caller of the grab after the video is closed.
class FrameGrabError : public std::runtime_error {
public:
    explicit FrameGrabError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

}  // namespace korvale::framegrab
