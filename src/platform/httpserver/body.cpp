#include "platform/httpserver/body.h"

#include <QDir>
#include <QTemporaryFile>

namespace korvale::httpserver {

namespace {
const QString kTemplateName = QStringLiteral("korvale-body-XXXXXX");
}

Body::Body(qint64 expectedLength, qint64 memoryLimit, QString folder)
    : m_expected(expectedLength),
      m_toFile(expectedLength > memoryLimit),
      m_folder(std::move(folder)) {}

Body::~Body() = default;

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
        if (!m_file && !openFile()) {
            return false;
        }
        if (m_file->write(bytes.data(), bytes.size()) != bytes.size()) {
            m_error = m_file->errorString();
            return false;
        }
    } else {
        m_memory.append(bytes.data(), bytes.size());
    }
    m_size += bytes.size();
    return true;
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

void Body::keepFile() {
    if (m_file) {
        m_file->setAutoRemove(false);
    }
}

}  // namespace korvale::httpserver
