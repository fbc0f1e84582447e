#include "app/defaultsite.h"

#include "platform/inifile/atomicfile.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <algorithm>

namespace korvale::app {

namespace {
const QString kResourceRoot = QStringLiteral(":/site");
}

bool installDefaultSite(const QString& webDataDir, QString* error) {
    // Each top folder (the document root, the template folder) is filled only when it is
    // missing: what the operator has is never touched, and a missing one is never left missing.
    const bool webDataExisted = QFileInfo::exists(webDataDir);
    QStringList missing;
    for (const QString& folder : QDir(kResourceRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!QFileInfo::exists(webDataDir + u'/' + folder)) {
            missing.append(folder);
        }
    }
    QDirIterator it(kResourceRoot, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = source.mid(kResourceRoot.size() + 1);
        if (!missing.contains(relative.section(u'/', 0, 0))) {
            continue;
        }
        const QString target = webDataDir + u'/' + relative;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(source, target)) {
            *error = QStringLiteral("Cannot write \"%1\"").arg(target);
            return false;
        }
        // Resource files come out read-only; the operator owns the copies.
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
    }
    // Laid out by root for a service: the base folder's owner gets it all, parents first.
    if (!webDataExisted) {
        inifile::takeFolderOwner(webDataDir);
    }
    for (const QString& folder : missing) {
        QStringList made = {webDataDir + u'/' + folder};
        QDirIterator inside(made.first(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
        while (inside.hasNext()) {
            made.append(inside.next());
        }
        std::sort(made.begin(), made.end(),
                  [](const QString& a, const QString& b) { return a.count(u'/') < b.count(u'/'); });
        for (const QString& path : made) {
            inifile::takeFolderOwner(path);
        }
    }
    return true;
}

}  // namespace korvale::app
