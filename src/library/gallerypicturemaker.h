#pragma once

#include "library/uploadfiles.h"

#include <QObject>
#include <QThreadPool>

#include <functional>

namespace korvale::library {

// How making a gallery picture ended. A thumbnail that cannot be made fails its upload; a
// still that cannot be made leaves the video without one and the upload stands, and so does a
// screen preview or double-height thumbnail that cannot be made.
struct PictureOutcome {
    // Why the upload itself could not be stored; no picture was made then.
    QString storeError;
    bool failed = false;
    QString error;  // why, when failed
    // Why a screen preview or double-height thumbnail asked for was not made, as a missing
    // still is: it never fails the upload.
    QString sizedError;
};

// Puts an upload's file in place before its picture is made; returns why it failed, or an
// empty text.
using StoreUpload = std::function<QString()>;

// Makes the thumbnails and stills of completed uploads on worker threads of its own, so the
// server keeps answering other clients meanwhile. The work touches only the two files named.
class GalleryPictureMaker : public QObject {
public:
    explicit GalleryPictureMaker(QObject* parent = nullptr);
    ~GalleryPictureMaker() override;

    // Starts making `picture` (a thumbnail `thumbnailHeight` pixels high) and calls `done` on
    // this object's thread when it is made. With `store`, that runs first on the same worker
    // (an upload's file is written to disk there, not on the server's thread) and the picture
    // is made only when it succeeded. A picture of kind None without `store` is done at once.
    void make(const GalleryPicture& picture, int thumbnailHeight,
              std::function<void(const PictureOutcome&)> done, StoreUpload store = {});

    // Makes `picture` on the calling thread: its thumbnail or still when `out` is named, and the
    // sized pictures named, all from one decoding of the original.
    static PictureOutcome makeNow(const GalleryPicture& picture, int thumbnailHeight);

    // Waits until every picture started is made.
    void waitForDone();

private:
    QThreadPool m_pool;
};

}  // namespace korvale::library
