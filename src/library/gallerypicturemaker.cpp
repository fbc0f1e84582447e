/*
 * Makes upload pictures on a thread pool of its own. make queues a task that first runs the
 * optional store step, then makeNow only if storing reported no error. The outcome is posted back
 * to this object's thread through a queued call. makeNow turns a thrown std::exception into a
 * failed outcome, so every started task still reaches `done`. The destructor waits for the pool,
 * so no task outlives the object it captured.
 */
#include "library/gallerypicturemaker.h"

#include "framegrab/stillmodule.h"
#include "library/thumbnail.h"
#include "library/workerpriority.h"

#include <QMetaObject>

#include <QThread>

#include <algorithm>
#include <exception>

namespace korvale::library {

GalleryPictureMaker::GalleryPictureMaker(QObject* parent) : QObject(parent) {
    // One thread fewer than the ideal count, but at least one: 8 gives 7 workers, and 1 or 2 give
    // one.
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
}

GalleryPictureMaker::~GalleryPictureMaker() {
    m_pool.waitForDone();
}

PictureOutcome GalleryPictureMaker::makeNow(const GalleryPicture& picture, int thumbnailHeight) {
    PictureOutcome outcome;
    try {
        switch (picture.kind) {
            case GalleryPictureKind::Thumbnail: {
                const SizedPicturesOutcome sized = makePictures(
                    picture.source, {picture.out, picture.screen, picture.doubleHeight},
                    thumbnailHeight);
                // Only one reason is kept, the screen preview's when both failed.
                outcome.sizedError =
                    sized.screenError.isEmpty() ? sized.doubleError : sized.screenError;
                break;
            }
            case GalleryPictureKind::Still:
                // With no sized pictures asked for, only the still is written. Otherwise the
                // screen preview uses kScreenLongEdge and the double-height picture uses
                // thumbnailHeight × kDoubleHeightFactor.
                if (picture.screen.isEmpty() && picture.doubleHeight.isEmpty()) {
                    framegrab::StillModule::makeStill(picture.source, picture.out);
                } else {
                    outcome.sizedError = framegrab::StillModule::makeStillPictures(
                        picture.source,
                        {picture.out, picture.screen, kScreenLongEdge, picture.doubleHeight,
                         thumbnailHeight * kDoubleHeightFactor});
                }
                break;
            case GalleryPictureKind::None:
                break;
        }
    } catch (const std::exception& error) {
        // Only std::exception is caught. Any such error, from any kind of picture, marks the whole
        // outcome as failed.
        outcome.failed = true;
        outcome.error = QString::fromStdString(error.what());
    }
    return outcome;
}

void GalleryPictureMaker::make(const GalleryPicture& picture, int thumbnailHeight,
                               std::function<void(const PictureOutcome&)> done, StoreUpload store) {
    // Nothing is queued here, and `done` runs at once on the calling thread rather than later
    // through the event loop.
    if (picture.kind == GalleryPictureKind::None && !store) {
        done(PictureOutcome{});
        return;
    }
    // The destructor waits for the pool, so the maker outlives every task.
    m_pool.start([this, picture, thumbnailHeight, done = std::move(done),
                  store = std::move(store)]() mutable {
        lowerWorkerPriority();
        PictureOutcome outcome;
        if (store) {
            // A store step that throws is reported like one that returns an error, so the picture
            // is skipped either way.
            try {
                outcome.storeError = store();
            } catch (const std::exception& error) {
                outcome.storeError = QString::fromStdString(error.what());
            }
        }
        // The storeError checked here is empty, so replacing the whole outcome with makeNow's
        // loses nothing.
        if (outcome.storeError.isEmpty()) {
            outcome = makeNow(picture, thumbnailHeight);
        }
        // What the store step holds (an upload's body and its file) is let go on this object's
        // thread, where it was made.
        QMetaObject::invokeMethod(
            this,
            [done = std::move(done), outcome = std::move(outcome), store = std::move(store)] {
                done(outcome);
            },
            Qt::QueuedConnection);
    });
}

void GalleryPictureMaker::waitForDone() {
    m_pool.waitForDone();
}

}  // namespace korvale::library
