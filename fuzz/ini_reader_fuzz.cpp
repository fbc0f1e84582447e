// libFuzzer target for the profile (ini) file reader: whatever the bytes, reading ends, and
// what was read is written back and reads back the same. Also built into an ordinary test that
// replays the corpus.
#include "platform/inifile/inifile.h"

#include "fuzzcheck.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using korvale::inifile::IniFile;

namespace {

QString scratch(const char* name) {
    return QDir::tempPath() + QStringLiteral("/korvale-ini-fuzz-%1-").arg(::getpid()) +
           QLatin1String(name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString input = scratch("in.ini");
    const QString output = scratch("out.ini");
    {
        QFile file(input);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    IniFile read(input);
    const QStringList sections = read.sections();
    for (const QString& section : sections) {
        check(read.hasSection(section));
        for (const auto& [key, value] : read.values(section)) {
            check(read.readString(section, key, QStringLiteral("\x01")) == value);
        }
    }
    QFile::remove(output);
    {
        IniFile copy(output);
        for (const QString& section : sections) {
            for (const auto& [key, value] : read.values(section)) {
                copy.writeString(section, key, value);
            }
        }
        check(copy.save());
    }
    const IniFile again(output);
    for (const QString& section : sections) {
        // A section without keys is not written; one with keys reads back key for key.
        const auto values = read.values(section);
        if (!values.isEmpty()) {
            check(again.values(section) == values);
        }
    }
    QFile::remove(input);
    QFile::remove(output);
    return 0;
}
