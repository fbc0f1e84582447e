#pragma once

#include "library/uploadfiles.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

namespace korvale::library {

// How making a gallery picture ended. A thumbnail that cannot be made fails its upload; a
// still that cannot be made leaves the video without one and the upload stands.
struct PictureOutcome {
    bool failed = false;
    QString error;  // why, when failed
};

// Makes the thumbnails and stills of completed uploads on worker threads of its own, so the
// server keeps answering other clients meanwhile. The work touches only the two files named.
class GalleryPictureMaker : public QObject {
public:
    explicit GalleryPictureMaker(QObject* parent = nullptr);
    ~GalleryPictureMaker() override;

    // Starts making `picture` (a thumbnail `thumbnailHeight` pixels high) and calls `done` on
    // this object's thread when it is made. A picture of kind None is done at once.
    void make(const GalleryPicture& picture, int thumbnailHeight,
              std::function<void(const PictureOutcome&)> done);

    // Makes `picture` on the calling thread.
    static PictureOutcome makeNow(const GalleryPicture& picture, int thumbnailHeight);

    // Waits until every picture started is made.
    void waitForDone();

private:
    QThreadPool m_pool;
};

}  // namespace korvale::library
