#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace korvale::library {

// The file the form recorder appends to, in the base folder.
inline constexpr char kFormRecordFileName[] = "FormHandler.txt";

// The file stops growing at this size: a record that would take it past the size moves it to
// "<file>.1" (the older ones to ".2" and ".3", the oldest dropped) and starts a new file. A
// stranger can post records at will; 4 MiB keeps tens of thousands of them, and the four files
// together stay small beside the uploads.
inline constexpr qint64 kMaxFormRecordBytes = qint64{4} << 20;
// Files kept besides the one written to.
inline constexpr int kKeptFormRecordFiles = 3;

// Appends the record "YYYYMMDD HHNNSS " + first + "." + last + "@" + peer + CR LF to
// `fileName` in UTF-8; a new file starts with the UTF-8 byte-order mark and is owner-only. A CR
// or LF in a value is written as a blank, so that a record stays one line; other control and
// format characters are written escaped (escapeControlCharacters). The file is started
// afresh as above when the record would take it past `maxBytes`. Appends from several threads
// never interleave. Throws LibraryError when the file cannot be opened or written, or when the
// record alone would pass `maxBytes`.
void recordFormData(const QString& fileName, const QString& first, const QString& last,
                    const QString& peer, const QDateTime& when,
                    qint64 maxBytes = kMaxFormRecordBytes);

// The page that confirms a record, the three values escaped as typed.
QByteArray formRecordedPage(const QString& first, const QString& last, const QString& peer);

}  // namespace korvale::library
