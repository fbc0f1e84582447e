#include "pathresolver.h"

#include <QDir>
#include <QStringDecoder>

namespace korvale::httpserver {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; the five unassigned codes stay as the
// C1 control of the same value.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString fromCp1252(QByteArrayView bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* d = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto u = static_cast<unsigned char>(bytes[i]);
        d[i] = (u >= 0x80 && u < 0xA0) ? QChar(kCp1252High[u - 0x80]) : QChar(u);
    }
    return out;
}

}  // namespace

QByteArray percentDecode(QByteArrayView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out.append(' ');
        } else if (c == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
                   hexValue(text[i + 2]) >= 0) {
            out.append(static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2])));
            i += 2;
        } else {
            out.append(c);
        }
    }
    return out;
}

QString textFromBytes(QByteArrayView bytes) {
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(bytes);
    if (!utf8.hasError()) {
        return text;
    }
    return fromCp1252(bytes);
}

QString decodeUrlPath(QByteArrayView path) {
    return textFromBytes(percentDecode(path));
}

QByteArray percentEncodePath(QByteArrayView bytes) {
    static const char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(bytes.size());
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
            u == '-' || u == '.' || u == '_' || u == '~' || u == '/') {
            out.append(c);
        } else {
            out.append('%').append(kHex[u >> 4]).append(kHex[u & 15]);
        }
    }
    return out;
}

QString resolveDocumentPath(const QString& root, QByteArrayView path) {
    if (path == "/") {
        return root;
    }
    QString name = decodeUrlPath(path);
    if (name.contains(QChar(0))) {
        return {};
    }
    name.replace(u'\\', u'/');
    QString joined = root;
    if (!name.startsWith(u'/')) {
        joined += u'/';
    }
    joined += name;
    return QDir::cleanPath(joined);
}

bool isOutsideRoot(const QString& root, const QString& file) {
    if (file.size() < root.size()) {
        return true;
    }
    const QString rootSep = root.endsWith(u'/') ? root : root + u'/';
    const QString fileSep = file.endsWith(u'/') ? file : file + u'/';
    return !fileSep.startsWith(rootSep, Qt::CaseInsensitive);
}

}  // namespace korvale::httpserver
