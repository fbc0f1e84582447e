#include "uploadsection.h"

#include "galleryfiles.h"
#include "libraryerror.h"
#include "pagetext.h"

#include <QFile>
#include <QStringDecoder>

#include <array>

namespace korvale::library {

namespace {

constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr char kUtf16LeBom[] = "\xFF\xFE";
constexpr char kUtf16BeBom[] = "\xFE\xFF";
constexpr char kLineEnd[] = "\r\n";

// Windows-1252 differs from Latin-1 only in 0x80..0x9F; its five unassigned bytes map to the
// control characters of the same value, as Windows itself does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

QString DecodeCp1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* to = text.data();
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *to++ = (byte >= 0x80 && byte < 0xA0) ? QChar(kCp1252High[byte - 0x80]) : QChar(byte);
    }
    return text;
}

QString DecodeText(const QByteArray& bytes) {
    if (bytes.startsWith(kUtf8Bom)) {
        return QString::fromUtf8(QByteArrayView(bytes).sliced(3));
    }
    if (bytes.startsWith(kUtf16LeBom) || bytes.startsWith(kUtf16BeBom)) {
        const auto encoding =
            bytes.startsWith(kUtf16LeBom) ? QStringConverter::Utf16LE : QStringConverter::Utf16BE;
        QStringDecoder decoder(encoding, QStringConverter::Flag::Stateless);
        return decoder(QByteArrayView(bytes).sliced(2));
    }
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8(bytes);
    return utf8.hasError() ? DecodeCp1252(bytes) : text;
}

QString ReadTemplate(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        throw LibraryError(
            QStringLiteral("Unable to read %1: %2").arg(fileName, file.errorString()));
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw LibraryError(
            QStringLiteral("Unable to read %1: %2").arg(fileName, file.errorString()));
    }
    return TemplateText(bytes);
}

}  // namespace

QString TemplateText(const QByteArray& bytes) {
    const QString decoded = DecodeText(bytes);
    QString text;
    text.reserve(decoded.size() + decoded.size() / 16);
    qsizetype lineStart = 0;
    const qsizetype size = decoded.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = decoded.at(i);
        if (c != QLatin1Char('\r') && c != QLatin1Char('\n')) {
            continue;
        }
        text += QStringView(decoded).sliced(lineStart, i - lineStart);
        text += QLatin1String(kLineEnd);
        if (c == QLatin1Char('\r') && i + 1 < size && decoded.at(i + 1) == QLatin1Char('\n')) {
            ++i;
        }
        lineStart = i + 1;
    }
    if (lineStart < size) {
        text += QStringView(decoded).sliced(lineStart);
        text += QLatin1String(kLineEnd);
    }
    return text;
}

QByteArray FillUploadTemplate(const QString& templateText, const QString& sessionId,
                              const QString& userName, const QString& userPath) {
    const std::array<std::pair<QLatin1String, QByteArray>, 3> values = {{
        {QLatin1String(kSessionIdPlaceholder), HtmlEscape(sessionId)},
        {QLatin1String(kUserNamePlaceholder), HtmlEscape(userName)},
        {QLatin1String(kUserPathPlaceholder), HtmlEscape(userPath)},
    }};
    const QStringView text(templateText);
    QByteArray out;
    out.reserve(text.size() + 256);
    qsizetype copied = 0;
    qsizetype at = 0;
    while ((at = text.indexOf(QLatin1Char('%'), at)) >= 0) {
        bool replaced = false;
        for (const auto& [placeholder, value] : values) {
            if (text.sliced(at).startsWith(placeholder)) {
                out += text.sliced(copied, at - copied).toUtf8();
                out += value;
                at += placeholder.size();
                copied = at;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            ++at;
        }
    }
    out += text.sliced(copied).toUtf8();
    return out;
}

QByteArray BuildUploadSection(const GalleryRequest& request, const QString& folder) {
    if (!request.isAdmin) {
        return {};
    }
    const QString form =
        ReadTemplate(WithDelimiter(request.templateFolder) + QLatin1String(kUploadTemplateName));
    QByteArray section = "<P>List of Users:</P>";
    section += BuildFoldersList(request);
    section += "<BR>";
    section += FillUploadTemplate(form, request.sessionId, request.userName, folder);
    section += "<BR>";
    return section;
}

QByteArray BuildFoldersList(const GalleryRequest& request) {
    if (!IsFolder(request.documentFolder)) {
        return {};
    }
    const QByteArray linkTail =
        "&sid=" + UrlEncode(request.sessionId) + "&uname=" + UrlEncode(request.userName);
    QByteArray list = "<table>";
    for (const QString& name : ListSubFolders(request.documentFolder)) {
        list += "<tr><td><a href=\"/";
        list += UrlEncode(name);
        list += "?getfiles=1";
        list += linkTail;
        list += "\">";
        list += HtmlEscape(name);
        list += "</a><br></td></tr>";
    }
    list += "</table>";
    return list;
}

}  // namespace korvale::library
