#pragma once

#include <QByteArrayView>
#include <QString>

namespace korvale::inifile {

// Replaces `fileName` with `data` as one step: the bytes go to a temporary file in the same
// folder, which is flushed to disk and renamed over the old file. On failure the old file is
// left as it was, the temporary file is removed, and `error` (when given) says why.
// `ownerOnly` makes the new file mode 0600; otherwise an existing file keeps its permissions.
bool writeFileAtomically(const QString& fileName, QByteArrayView data, bool ownerOnly,
                         QString* error = nullptr);

}  // namespace korvale::inifile
