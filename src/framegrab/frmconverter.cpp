#include "frmconverter.h"

#include "framegraberror.h"

#include <QFileInfo>
#include <QImageWriter>
#include <QSaveFile>

namespace korvale::framegrab {

FrmConverter::FrmConverter() = default;
FrmConverter::~FrmConverter() = default;

void FrmConverter::btnAddClick() {
    grab();
}

FrmConverter::GrabResult FrmConverter::grab() {
    if (!QFileInfo(FFileName).isFile()) {
        return GrabResult::NoSuchFile;
    }
    if (!m_option) {
        m_option = std::make_unique<FrmOption>();
    }
    if (!m_decoder.loadFile(FFileName)) {
        return GrabResult::CannotOpen;
    }
    // The file is closed however the grab ends; a write failure then reaches the caller.
    struct CloseFile {
        VideoDecoder& decoder;
        ~CloseFile() { decoder.closeFile(); }
    } closeFile{m_decoder};

    m_option->setDecoder(m_decoder);
    m_option->setSliderPosition(m_option->slider().maximum / 2);
    writeStill(m_option->canvas());
    return GrabResult::Written;
}

void FrmConverter::writeStill(const QImage& canvas) const {
    // Written beside the target and renamed over it, so no reader sees half a picture.
    QSaveFile file(FFileFrame);
    if (!file.open(QIODevice::WriteOnly)) {
        throw FrameGrabError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(FFileFrame, file.errorString()));
    }
    QImageWriter writer(&file, kStillFormat);
    writer.setQuality(kJpegQuality);
    if (!writer.write(canvas)) {
        file.cancelWriting();
        throw FrameGrabError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FFileFrame, writer.errorString()));
    }
    if (!file.commit()) {
        throw FrameGrabError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(FFileFrame, file.errorString()));
    }
}

}  // namespace korvale::framegrab
