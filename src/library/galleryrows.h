#pragma once

#include "library/folderindex.h"
#include "library/galleryfiles.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace korvale::library {

// Builds the rows of one user folder's picture table: per thumbnail an inline picture, links to
// the original (carrying the session, so they pass the picture gate), its size and creation
// time, and on the picture when it was taken ("data-taken", for the page's script). Names are
// HTML-escaped in text and percent-encoded in links.
class GalleryRows {
public:
    // `folder` is the user folder's name as linked ("/" + folder + "/orig/..."); `userFolder`
    // the folder on disk.
    GalleryRows(const QString& userFolder, const QString& folder, const QString& userName,
                const QString& sessionId);

    // Appends the row of `item` as its folder's index has it. A thumbnail removed since is left
    // out; one that cannot be read throws LibraryError.
    void appendRow(const GalleryItem& item, QByteArray& out);

private:
    void appendRow(const QString& thumbnailName, const QString& originalName, qint64 size,
                   const QDateTime& time, const CaptureTime& taken, QByteArray& out);

    QString m_userFolder;
    QByteArray m_linkHead;  // "/" + folder + "/orig/"
    QByteArray m_linkTail;  // "?sid=" + sid + "&uname=" + uname
    QByteArray m_picture;   // the thumbnail's bytes, reused from row to row
};

// Appends the Base64 form of `bytes` (RFC 4648, "=" padding, one line) to `out`.
void appendBase64(QByteArray& out, QByteArrayView bytes);

}  // namespace korvale::library
