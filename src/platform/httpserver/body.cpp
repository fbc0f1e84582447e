#include "platform/httpserver/body.h"

#include "platform/httpserver/httplimits.h"
#include "platform/inifile/atomicfile.h"

#include <QDir>
#include <QSaveFile>
#include <QTemporaryFile>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace korvale::httpserver {

namespace {
const QString kTemplateName = QStringLiteral("korvale-body-XXXXXX");

// Whether a write into `file` that failed with `error` did for want of room. A short write
// sets no error, so the disk's free room decides then.
bool isDiskFull(const QFile& file, int error) {
    if (error == ENOSPC || error == EDQUOT) {
        return true;
    }
    constexpr qint64 kNearlyFullBytes = 64 * 1024;
    struct statvfs disk {};
    return file.handle() >= 0 && ::fstatvfs(file.handle(), &disk) == 0 &&
           static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize) <
               kNearlyFullBytes;
}

mode_t processUmask() {
    static const mode_t kMask = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return mask;
    }();
    return kMask;
}

}  // namespace

// The memory of bodies that are gone is kept for the next ones. Memory the system hands out
// anew costs a page fault for every 4 KiB written into it, and on a virtual machine that is
// most of what receiving a body costs: 0.6 ms for 256 KiB, against 0.01 ms into memory used
// before.
BodyMemory::BodyMemory() : m_largeRoom(limits::kLargeBodiesInMemoryBytes) {}

QByteArray BodyMemory::take(qint64 bytes) {
    QByteArray memory;
    if (bytes >= limits::kKeptBodyMinBytes) {
        const std::lock_guard lock(m_mutex);
        auto best = m_kept.end();
        for (auto it = m_kept.begin(); it != m_kept.end(); ++it) {
            if (it->capacity() >= bytes &&
                (best == m_kept.end() || it->capacity() < best->capacity())) {
                best = it;
            }
        }
        if (best != m_kept.end()) {
            memory = std::move(*best);
            m_kept.erase(best);
            m_keptBytes -= memory.capacity();
            return memory;
        }
        const qint64 granule = limits::kBodyMemoryGranuleBytes;
        bytes = (bytes + granule - 1) / granule * granule;
    }
    memory.reserve(bytes);
    return memory;
}

void BodyMemory::giveBack(QByteArray memory) {
    // A buffer still shared with some reader is not ours to reuse.
    if (memory.capacity() < limits::kKeptBodyMinBytes || !memory.isDetached()) {
        return;
    }
    memory.resize(0);
    const std::lock_guard lock(m_mutex);
    if (m_keptBytes + memory.capacity() <= limits::kKeptBodyMemoryBytes) {
        m_keptBytes += memory.capacity();
        m_kept.push_back(std::move(memory));
    }
}

bool BodyMemory::takeLargeRoom(qint64 bytes) {
    qint64 inUse = m_largeRoomInUse.load();
    do {
        if (inUse + bytes > m_largeRoom.load()) {
            return false;
        }
    } while (!m_largeRoomInUse.compare_exchange_weak(inUse, inUse + bytes));
    return true;
}

Body::Body(qint64 expectedLength, qint64 memoryLimit, QString folder,
           std::shared_ptr<BodyMemory> memory, qint64 largeMemoryLimit)
    : m_expected(expectedLength),
      m_toFile(expectedLength > memoryLimit),
      m_folder(std::move(folder)),
      m_shared(std::move(memory)) {
    if (m_toFile && m_shared && expectedLength <= largeMemoryLimit &&
        m_shared->takeLargeRoom(expectedLength)) {
        m_roomTaken = expectedLength;
        m_toFile = false;
    }
    if (!m_toFile && expectedLength > 0) {
        if (m_shared) {
            m_memory = m_shared->take(expectedLength + kReadAheadPadding);
        } else {
            m_memory.reserve(expectedLength + kReadAheadPadding);
        }
    }
}

Body::Body(qint64 expectedLength, std::shared_ptr<QFile> continued)
    : m_expected(expectedLength),
      m_toFile(true),
      m_continued(std::move(continued)),
      m_continuedFrom(m_continued->size()) {}

Body::~Body() {
    // Should the cut fail, the file keeps part of the body: its size says how much, and that
    // is where the next piece has to start.
    if (m_continued && !complete()) {
        m_continued->resize(m_continuedFrom);
    }
    if (m_shared) {
        m_shared->giveBackLargeRoom(m_roomTaken);
        m_shared->giveBack(std::move(m_memory));
    }
}

bool Body::openFile() {
    const QString folder = m_folder.isEmpty() ? QDir::tempPath() : m_folder;
    m_file = std::make_unique<QTemporaryFile>(QDir(folder).filePath(kTemplateName));
    if (!m_file->open()) {
        m_error = m_file->errorString();
        m_file.reset();
        return false;
    }
    return true;
}

bool Body::append(QByteArrayView bytes) {
    if (bytes.isEmpty()) {
        return true;
    }
    if (m_toFile) {
        QFile* file = m_continued.get();
        if (!file) {
            if (!m_file && !openFile()) {
                return false;
            }
            file = m_file.get();
        }
        if (file->write(bytes.data(), bytes.size()) != bytes.size()) {
            m_diskFull = isDiskFull(*file, errno);
            m_error =
                m_diskFull ? QString::fromLocal8Bit(std::strerror(ENOSPC)) : file->errorString();
            return false;
        }
    } else {
        m_memory.append(bytes.data(), bytes.size());
    }
    m_size += bytes.size();
    return true;
}

char* Body::spaceAtEnd(qint64 bytes) {
    if (m_toFile) {
        return nullptr;
    }
    m_memory.resize(m_size + bytes);
    return m_memory.data() + m_size;
}

void Body::keepFilled(qint64 bytes) {
    m_size += bytes;
    m_memory.resize(m_size);
}

QByteArrayView Body::bytes() {
    if (!m_toFile) {
        return m_memory;
    }
    if (!m_file || m_size == 0) {
        return {};
    }
    if (!m_map) {
        m_file->flush();
        m_map = m_file->map(0, m_size);
        if (!m_map) {
            m_error = m_file->errorString();
            return {};
        }
    }
    return QByteArrayView(reinterpret_cast<const char*>(m_map), m_size);
}

QByteArrayView Body::textBytes() {
    const QByteArrayView all = bytes();
    const qsizetype zero = all.indexOf('\0');
    return zero < 0 ? all : all.first(zero);
}

QString Body::fileName() const {
    return m_file ? m_file->fileName() : QString();
}

qsizetype Body::spareCapacity() const {
    return m_toFile ? 0 : m_memory.capacity() - m_memory.size();
}

bool Body::saveAs(const QString& target) {
    if (m_continued) {
        m_error = QStringLiteral("the body went into %1").arg(m_continued->fileName());
        return false;
    }
    if (!m_file) {
        QSaveFile file(target);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(m_memory.constData(), m_memory.size()) != m_memory.size() ||
            !file.commit()) {
            m_error = file.errorString();
            return false;
        }
        return true;
    }
    if (!m_file->flush()) {
        m_error = m_file->errorString();
        return false;
    }
    // A name of our own beside the target first, then one rename over the target, so a reader
    // sees the old file or the whole new one.
    const QString staging = inifile::stagingNameFor(target);
    if (m_file->rename(staging)) {
        m_file->setAutoRemove(false);
        // A temporary file is made for its owner alone; the stored file gets the usual mode.
        ::chmod(QFile::encodeName(staging).constData(), 0666 & ~processUmask());
        if (inifile::putInPlace(staging, target)) {
            return true;
        }
        m_error = QString::fromLocal8Bit(std::strerror(errno));
        QFile::remove(staging);
        return false;
    }
    // Another file system: copy.
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    m_file->seek(0);
    QByteArray block;
    constexpr qint64 kCopyBlock = 1 << 20;
    while (!(block = m_file->read(kCopyBlock)).isEmpty()) {
        if (file.write(block) != block.size()) {
            m_error = file.errorString();
            return false;
        }
    }
    if (!file.commit()) {
        m_error = file.errorString();
        return false;
    }
    return true;
}

void Body::keepFile() {
    if (m_file) {
        m_file->setAutoRemove(false);
    }
}

}  // namespace korvale::httpserver
