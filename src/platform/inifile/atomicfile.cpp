#include "platform/inifile/atomicfile.h"

#include <QSaveFile>

#include <sys/stat.h>
#include <unistd.h>

namespace korvale::inifile {

namespace {

bool fail(QSaveFile& file, QString* error, const QString& why) {
    if (error) {
        *error = why;
    }
    file.cancelWriting();
    return false;
}

}  // namespace

bool writeFileAtomically(const QString& fileName, QByteArrayView data, bool ownerOnly,
                         QString* error) {
    QSaveFile file(fileName);
    // Never fall back to writing the target in place: that is what we avoid.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) {
        return fail(file, error, file.errorString());
    }
    if (ownerOnly && ::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0) {
        return fail(file, error, QStringLiteral("Cannot restrict permissions of %1").arg(fileName));
    }
    if (file.write(data.data(), data.size()) != data.size() || !file.flush()) {
        return fail(file, error, file.errorString());
    }
    if (::fsync(file.handle()) != 0) {
        return fail(file, error, QStringLiteral("Cannot flush %1 to disk").arg(fileName));
    }
    if (!file.commit()) {
        if (error) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

}  // namespace korvale::inifile
