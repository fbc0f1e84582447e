#include "framegrab/stillmaker.h"

#include "framegrab/framegraberror.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImageIOPlugin>
#include <QImageWriter>
#include <QPluginLoader>
#include <QSaveFile>

#include <memory>

namespace korvale::framegrab {

namespace {

// Qt's JPEG plugin, loaded by itself; null when it is not where Qt keeps its plugins. A
// QImageWriter loads every image plugin there is first (WebP, TIFF, MNG and their libraries),
// which costs a still made by a process of its own a tenth of its time.
QImageIOPlugin* jpegPlugin() {
    struct Loaded {
        QPluginLoader* loader = nullptr;  // kept for the life of the process, as Qt keeps its
                                          // plugins
        QImageIOPlugin* plugin = nullptr;
    };
    static const Loaded kLoaded = [] {
        Loaded loaded;
        for (const QString& folder : QCoreApplication::libraryPaths()) {
            const QString file = QDir(folder).filePath(QStringLiteral("imageformats/libqjpeg.so"));
            if (!QFileInfo::exists(file)) {
                continue;
            }
            delete loaded.loader;
            loaded.loader = new QPluginLoader(file);
            loaded.plugin = qobject_cast<QImageIOPlugin*>(loaded.loader->instance());
            if (loaded.plugin) {
                break;
            }
        }
        return loaded;
    }();
    return kLoaded.plugin;
}

// Writes `image` as a JPEG of `quality` to `device`; false with `error` when it cannot.
bool writeJpeg(QIODevice* device, const QImage& image, int quality, QString* error) {
    if (QImageIOPlugin* plugin = jpegPlugin()) {
        const std::unique_ptr<QImageIOHandler> handler(plugin->create(device, "jpeg"));
        if (handler) {
            handler->setOption(QImageIOHandler::Quality, quality);
            if (handler->write(image)) {
                return true;
            }
            *error = device->errorString();
            return false;
        }
    }
    QImageWriter writer(device, StillMaker::kStillFormat);
    writer.setQuality(quality);
    if (writer.write(image)) {
        return true;
    }
    *error = writer.errorString();
    return false;
}

}  // namespace

StillMaker::Result StillMaker::make(const QString& video, const QString& still) {
    m_refusal.clear();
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
    const QSize declared = m_decoder.videoPictureSize();
    if (static_cast<std::int64_t>(declared.width()) * declared.height() >
        VideoDecoder::kMaxPicturePixels) {
        m_refusal = QStringLiteral(
                        "its pictures are %1 × %2 pixels, more than the %3 megapixels "
                        "a still is made from")
                        .arg(declared.width())
                        .arg(declared.height())
                        .arg(VideoDecoder::kMaxPicturePixels / 1000000);
        return Result::TooLarge;
    }

    const VideoTiming timing = timingOf(m_decoder);
    const int counted = stepCount(timing);
    const int steps = counted > 0 ? counted : m_stepsBefore;
    m_canvas.clear();
    m_lastFrame.clear();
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
    if (!still.isEmpty()) {
        writeStill(still);
    }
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
            // The first picture is on the canvas already; its buffer serves the decoding on.
            m_decoder.releaseLastPicture();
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
        m_lastFrame = picture;
        m_lastHasPicture = true;
    }
}

void writeJpegFile(const QImage& image, const QString& fileName) {
    // Written beside the target and renamed over it, so no reader sees half a picture.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FrameGrabError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, file.errorString()));
    }
    QString error;
    if (!writeJpeg(&file, image, StillMaker::kJpegQuality, &error)) {
        file.cancelWriting();
        throw FrameGrabError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, error));
    }
    if (!file.commit()) {
        throw FrameGrabError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(fileName, file.errorString()));
    }
}

void StillMaker::writeStill(const QString& still) const {
    writeJpegFile(m_canvas.image(), still);
}

}  // namespace korvale::framegrab
