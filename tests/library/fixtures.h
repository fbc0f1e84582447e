/*
 * File helpers shared by the library tests. writeFile creates the parent folders and fails through
 * gtest assertions when opening fails or the write is short, readFile gives empty bytes when the
 * file can't be opened, and sampleJpeg runs ImageMagick's convert once and keeps its output.
 */
#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace korvale::library::testing {

inline void writeFile(const QString& fileName, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(fileName).path());
    QFile file(fileName);
    // An ASSERT failure here returns from writeFile only; the calling test goes on.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << fileName.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

inline QByteArray readFile(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A small real JPEG made by ImageMagick, made once per test program.
inline QByteArray sampleJpeg() {
    // Built on first use and kept for the whole program; if convert writes nothing, every call
    // returns empty bytes.
    static const QByteArray kBytes = [] {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("sample.jpg"));
        QProcess::execute(QStringLiteral("convert"),
                          {QStringLiteral("-size"), QStringLiteral("96x64"),
                           QStringLiteral("gradient:orange-navy"), out});
        return readFile(out);
    }();
    return kBytes;
}

}  // namespace korvale::library::testing
