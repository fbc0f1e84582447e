#pragma once

#include "library/galleryfiles.h"

#include <QByteArray>
#include <QString>

namespace korvale::library {

// Builds the rows of one user folder's picture table: per thumbnail an inline picture, links to
// the original (carrying the session, so they pass the picture gate), its size and creation
// time. Names are HTML-escaped in text and percent-encoded in links.
class GalleryRows {
public:
    // `folder` is the user folder's name as linked ("/" + folder + "/orig/..."); `userFolder`
    // the folder on disk. Lists the originals once.
    GalleryRows(const QString& userFolder, const QString& folder, const QString& userName,
                const QString& sessionId);

    // Appends the row of thumbnail `thumbnailName` (a name in the user folder). Throws
    // LibraryError when the thumbnail cannot be read.
    void appendRow(const QString& thumbnailName, QByteArray& out);

private:
    QString m_userFolder;
    QString m_origFolder;
    OriginalFinder m_originals;
    QByteArray m_linkHead;  // "/" + folder + "/orig/"
    QByteArray m_linkTail;  // "?sid=" + sid + "&uname=" + uname
    QByteArray m_picture;   // the thumbnail's bytes, reused from row to row
};

// Appends the Base64 form of `bytes` (RFC 4648, "=" padding, one line) to `out`.
void appendBase64(QByteArray& out, QByteArrayView bytes);

}  // namespace korvale::library
