#include "framegrab/stillmaker.h"

#include "framegrab/framegraberror.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace korvale::framegrab {

StillMaker::Result StillMaker::make(const QString& video, const QString& still) {
    if (!QFileInfo(video).isFile()) {
        return Result::NoSuchFile;
    }
    if (!m_decoder.loadFile(video)) {
        return Result::CannotOpen;
    }
    // The file is closed however the still ends; a write failure then reaches the caller.
    struct CloseFile {
        VideoDecoder& decoder;
        ~CloseFile() { decoder.closeFile(); }
    } closeFile{m_decoder};

    const VideoTiming timing = timingOf(m_decoder);
    const int counted = stepCount(timing);
    const int steps = counted > 0 ? counted : m_stepsBefore;
    m_canvas.clear();
    m_lastHadVideo = timing.hasVideo;
    m_lastHasPicture = false;
    if (timing.hasVideo) {
        std::optional<std::int64_t> firstPictureTime;
        if (m_decoder.decode()) {
            firstPictureTime = m_decoder.lastPts();
            drawLastPicture();
        }
        if (timing.canSeek()) {
            reachMiddle(findMiddleFrame(steps, m_stepsBefore, timing.duration, firstPictureTime));
        }
    }
    m_stepsBefore = steps;
    writeStill(still);
    return Result::Written;
}

void StillMaker::reachMiddle(const MiddleFrame& middle) {
    switch (middle.reach) {
        case MiddleFrame::Reach::FirstPicture:
            return;
        case MiddleFrame::Reach::NextPicture:
            if (m_decoder.decode()) {
                drawLastPicture();
            }
            return;
        case MiddleFrame::Reach::PreviousPicture:
            if (m_decoder.decodePreviousFrame()) {
                drawLastPicture();
            }
            return;
        case MiddleFrame::Reach::Seek: {
            // Formats differ in which seeks they can do: at or before the time, a key picture
            // before it, or any picture.
            const std::int64_t target = middle.seekTime;
            if (!m_decoder.seek(target, 0) && !m_decoder.seek(target, SeekBackward) &&
                !m_decoder.seek(target, SeekAny)) {
                return;
            }
            m_decoder.skipUnneededBefore(target);
            bool decoded = m_decoder.decode();
            while (decoded && target > 0 && m_decoder.lastPts() < target) {
                decoded = m_decoder.decode();
            }
            m_decoder.skipUnneededBefore(kNoTimeStamp);
            if (decoded) {
                drawLastPicture();
            }
            return;
        }
    }
}

void StillMaker::drawLastPicture() {
    VideoPicture picture;
    if (m_decoder.copyLastPicture(picture)) {
        // Drawn over the first picture: if the middle one fails to convert, the first one stays.
        m_canvas.draw(picture);
        m_lastHasPicture = true;
    }
}

void StillMaker::writeStill(const QString& still) const {
    // Written beside the target and renamed over it, so no reader sees half a picture.
    QSaveFile file(still);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FrameGrabError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(still, file.errorString()));
    }
    QImageWriter writer(&file, kStillFormat);
    writer.setQuality(kJpegQuality);
    if (!writer.write(m_canvas.image())) {
        file.cancelWriting();
        throw FrameGrabError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(still, writer.errorString()));
    }
    if (!file.commit()) {
        throw FrameGrabError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(still, file.errorString()));
    }
}

}  // namespace korvale::framegrab
