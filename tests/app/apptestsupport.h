#pragma once
// Small helpers the end-to-end tests share.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QString>

#include <gtest/gtest.h>

// Writes `bytes` to `name`, creating the folders on the way; the test fails when it cannot.
inline void writeFile(const QString& name, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size()) << name.toStdString();
}

// The session id in the links of a page a login answered; empty when it has none.
inline QString sidOf(const QByteArray& page) {
    const auto m =
        QRegularExpression(QStringLiteral("sid=([0-9A-F-]{36})")).match(QString::fromUtf8(page));
    return m.hasMatch() ? m.captured(1) : QString();
}

// A memory figure of a process from its status file ("VmRSS:", "VmHWM:"), in KiB (-1 when it
// cannot be read).
inline qint64 statusKiB(qint64 pid, const QByteArray& field) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().split(' ').first().toLongLong();
        }
    }
    return -1;
}

// Peak resident memory of a process, in KiB (-1 when it cannot be read).
inline qint64 peakResidentKiB(qint64 pid) {
    return statusKiB(pid, "VmHWM:");
}

// Resident memory of a process now, in KiB (-1 when it cannot be read).
inline qint64 residentKiB(qint64 pid) {
    return statusKiB(pid, "VmRSS:");
}
