/*
 * Maps a file name's extension to a content type. It looks first in a per-thread cache seeded from
 * the fixed table, then in Qt's MIME database matched by extension alone. Each answer from the
 * database is stored in the cache while the cache holds fewer than 1024 extensions. Names without
 * a usable extension get application/octet-stream.
 */
#include "platform/httpserver/contenttypes.h"

#include <QHash>
#include <QMimeDatabase>
#include <QString>

namespace korvale::httpserver {

namespace {

const QByteArray kDefaultType = QByteArrayLiteral("application/octet-stream");
// Bounds each thread's cache against a stream of distinct extensions; past the bound, answers are
// still found but no longer stored.
constexpr qsizetype kMaxCachedExtensions = 1024;

struct Entry {
    const char* extension;
    const char* type;
};

constexpr Entry kTable[] = {
    {"htm", "text/html"},
    {"html", "text/html"},
    {"gif", "image/gif"},
    {"bmp", "image/bmp"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"txt", "text/plain"},
    {"css", "text/css"},
    {"wav", "audio/x-wav"},
    {"exe", "application/x-msdownload"},
    {"bin", "application/octet-stream"},
    {"ico", "image/x-icon"},
    {"wml", "text/vnd.wap.wml"},
    {"wbmp", "image/vnd.wap.wbmp"},
    {"wmlc", "application/vnd.wap.wmlc"},
    {"wmlscript", "text/vnd.wap.wmlscript"},
    {"wmlscriptc", "application/vnd.wap.wmlscriptc"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"xml", "application/xml"},
    {"xhtml", "application/xhtml+xml"},
    {"zip", "application/zip"},
    {"msi", "application/x-msdownload"},
    {"iso", "application/octet-stream"},
    // Phones' pictures, which the system's type list names otherwise or not at all.
    {"heic", "image/heic"},
    {"heif", "image/heif"},
    {"avif", "image/avif"},
};

QHash<QString, QByteArray>& cache() {
    // Per thread, so servers on several threads need no lock.
    thread_local QHash<QString, QByteArray> types = [] {
        QHash<QString, QByteArray> t;
        for (const Entry& e : kTable) {
            t.insert(QString::fromLatin1(e.extension), QByteArray(e.type));
        }
        return t;
    }();
    return types;
}

}  // namespace

QByteArray contentTypeForFile(QStringView fileName) {
    const qsizetype slash = fileName.lastIndexOf(u'/');
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // There is no extension when there is no dot, when the last dot lies in a folder name
    // ("a.d/file"), or when the name ends in a dot ("file.").
    if (dot < 0 || dot < slash || dot == fileName.size() - 1) {
        return kDefaultType;
    }
    // Lower-cased, so "PHOTO.JPG" finds the "jpg" entry, and cache keys never differ by letter
    // case alone.
    const QString extension = fileName.sliced(dot + 1).toString().toLower();
    auto& types = cache();
    if (auto it = types.constFind(extension); it != types.constEnd()) {
        return it.value();
    }
    static const QMimeDatabase kMimeDatabase;
    // A made-up name of just the extension, with MatchExtension, so the database judges by the
    // name alone and never opens or reads a file.
    const QMimeType mime = kMimeDatabase.mimeTypeForFile(QStringLiteral("x.") + extension,
                                                         QMimeDatabase::MatchExtension);
    // An invalid type and the database's default type both count as no answer and give the fixed
    // default.
    const QByteArray type =
        mime.isValid() && !mime.isDefault() ? mime.name().toLatin1() : kDefaultType;
    if (types.size() < kMaxCachedExtensions) {
        types.insert(extension, type);
    }
    return type;
}

}  // namespace korvale::httpserver
