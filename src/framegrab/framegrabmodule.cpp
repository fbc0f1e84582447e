// The entry points of the loadable video-still module. The program loads it on first use, so
// FFmpeg and everything it links stay out of a server that never meets a video.
#include "framegrab/framegraberror.h"
#include "framegrab/makestill.h"
#include "framegrab/stillcanvas.h"
#include "framegrab/stillmaker.h"
#include "framegrab/stillmodule.h"
#include "framegrab/videodecoder.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QString>
#include <QTextStream>

#include <algorithm>

extern "C" {

Q_DECL_EXPORT int korvaleMakeStillCommand(const QString& video, const QString& out,
                                          QString* errorText) {
    QTextStream err(errorText);
    return korvale::framegrab::runMakeStillCommand(video, out, err);
}

// One still maker for the whole run: it keeps its decoder and the last step count between
// stills. A video that is missing or cannot be opened is passed over without a word; throws
// FrameGrabError (a std::runtime_error) when the still cannot be written, or when the video's
// pictures are too large to make one of.
// Each worker thread has a still maker of its own: stills are made on several at once.
Q_DECL_EXPORT void korvaleMakeStill(const QString& video, const QString& still) {
    thread_local korvale::framegrab::StillMaker maker;
    if (maker.make(video, still) == korvale::framegrab::StillMaker::Result::TooLarge) {
        throw korvale::framegrab::FrameGrabError(
            QStringLiteral("Unable to read the video %1: %2").arg(video, maker.openError()));
    }
}

// The still and the other sizes of a video from one decoding; `sizedError` says why the other
// sizes could not be made. Throws as korvaleMakeStill does.
Q_DECL_EXPORT void korvaleMakeStillPictures(const QString& video,
                                            const korvale::framegrab::StillPictures& pictures,
                                            QString* sizedError) {
    using korvale::framegrab::StillCanvas;
    using korvale::framegrab::StillMaker;
    thread_local StillMaker maker;
    const StillMaker::Result result = maker.make(video, pictures.still);
    if (result == StillMaker::Result::TooLarge) {
        throw korvale::framegrab::FrameGrabError(
            QStringLiteral("Unable to read the video %1: %2").arg(video, maker.openError()));
    }
    if (pictures.screen.isEmpty() && pictures.doubleStill.isEmpty()) {
        return;
    }
    if (result != StillMaker::Result::Written || !maker.lastHasPicture()) {
        *sizedError = QStringLiteral("no picture could be decoded from the video %1").arg(video);
        return;
    }
    const korvale::framegrab::VideoPicture& frame = maker.lastFrame();
    const auto write = [](const QImage& image, const QString& fileName) {
        if (image.isNull() || !QDir().mkpath(QFileInfo(fileName).absolutePath())) {
            throw korvale::framegrab::FrameGrabError(
                QStringLiteral("Cannot create file \"%1\".").arg(fileName));
        }
        korvale::framegrab::writeJpegFile(image, fileName);
    };
    try {
        if (!pictures.screen.isEmpty()) {
            QImage image = frame.toImage();
            const int longEdge = std::max(image.width(), image.height());
            if (longEdge > pictures.screenLongEdge && pictures.screenLongEdge > 0) {
                image = image.scaled(pictures.screenLongEdge, pictures.screenLongEdge,
                                     Qt::KeepAspectRatio, Qt::SmoothTransformation);
            }
            write(image, pictures.screen);
        }
        if (!pictures.doubleStill.isEmpty() && pictures.doubleHeight > 0) {
            // The still's own proportions, drawn at the height asked for.
            const int width =
                (StillCanvas::kWidth * pictures.doubleHeight + StillCanvas::kHeight / 2) /
                StillCanvas::kHeight;
            QImage canvas(width, pictures.doubleHeight, QImage::Format_RGB32);
            if (!canvas.isNull()) {
                canvas.fill(StillCanvas::kBackground);
                const QRect target = korvale::framegrab::fittedRect(
                    QSize(frame.width(), frame.height()), canvas.size());
                if (!target.isEmpty()) {
                    frame.drawInto(canvas, target);
                }
            }
            write(canvas, pictures.doubleStill);
        }
    } catch (const korvale::framegrab::FrameGrabError& error) {
        *sizedError = QString::fromUtf8(error.what());
    }
}
// When a video was made, from its container's header; false when it does not say.
Q_DECL_EXPORT bool korvaleVideoCreationTime(const QString& video, qint64* ms) {
    std::int64_t us = 0;
    if (!korvale::framegrab::containerCreationTime(video, us)) {
        return false;
    }
    *ms = us / 1000;
    return true;
}
}
