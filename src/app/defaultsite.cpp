#include "app/defaultsite.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

namespace korvale::app {

namespace {
const QString kResourceRoot = QStringLiteral(":/site");
}

bool installDefaultSite(const QString& webDataDir, QString* error) {
    if (QFileInfo::exists(webDataDir)) {
        return true;
    }
    QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = webDataDir + source.mid(kResourceRoot.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target)) {
            *error = QStringLiteral("Cannot write \"%1\"").arg(target);
            return false;
        }
        // Resource files come out read-only; the operator owns the copies.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    return true;
}

}  // namespace korvale::app
