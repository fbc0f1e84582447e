#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace korvale::library {

// The file the form recorder appends to, in the base folder.
inline constexpr char kFormRecordFileName[] = "FormHandler.txt";

// Appends the record "YYYYMMDD HHNNSS " + first + "." + last + "@" + peer + CR LF to
// `fileName` in UTF-8; a new file starts with the UTF-8 byte-order mark. Appends from several
// threads never interleave. Throws LibraryError when the file cannot be opened or written.
void recordFormData(const QString& fileName, const QString& first, const QString& last,
                    const QString& peer, const QDateTime& when);

// The page that confirms a record, the three values escaped as typed.
QByteArray formRecordedPage(const QString& first, const QString& last, const QString& peer);

}  // namespace korvale::library
