#pragma once
// A large user folder as a copied-in camera roll lays it out: IMG_<n>.jpg thumbnails beside
// orig/IMG_<n>.jpg originals, hard-linked from a few sample files so that 100,000 pictures take
// seconds and little disk to make.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <unistd.h>

namespace korvale::bench {

// Files to link from: one file takes at most 65,000 hard links.
inline constexpr int kCameraRollSamples = 64;

inline bool makeCameraRoll(const QString& folder, int pictures) {
    QDir().mkpath(folder + QStringLiteral("/orig"));
    QDir().mkpath(folder + QStringLiteral("/samples"));
    for (int i = 0; i < kCameraRollSamples; ++i) {
        QFile sample(folder + QStringLiteral("/samples/s%1").arg(i));
        if (!sample.open(QIODevice::WriteOnly) || sample.write(QByteArray(8000 + i, 'x')) < 0) {
            return false;
        }
    }
    const QByteArray root = QFile::encodeName(folder);
    for (int i = 0; i < pictures; ++i) {
        const QByteArray sample = root + "/samples/s" + QByteArray::number(i % kCameraRollSamples);
        const QByteArray name = "IMG_" + QByteArray::number(i) + ".jpg";
        if (::link(sample.constData(), (root + "/" + name).constData()) != 0 ||
            ::link(sample.constData(), (root + "/orig/" + name).constData()) != 0) {
            return false;
        }
    }
    return QDir(folder + QStringLiteral("/samples")).removeRecursively();
}

}  // namespace korvale::bench
