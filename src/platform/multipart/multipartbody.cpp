/*
 * Splits a multipart/form-data body into its parts in one forward scan. decode takes the boundary
 * from the first line and, for each part, hands the header block to readPartHeader, which uses
 * headerParameter to pull out the field name and file name and also reads the content type; the
 * part's data is kept as a view up to the next delimiter. File names also pass through
 * resolveCharacterReferences, which uses referenceValue and namedReference to turn numeric and a
 * few named references into characters. Afterwards, part looks a field up by its name.
 */
#include "platform/multipart/multipartbody.h"

#include "platform/text/textcodec.h"

namespace korvale::multipart {

namespace {

constexpr QByteArrayView kLineEnd = "\r\n";
// A part's header block ends with a line end followed by the empty line.
constexpr QByteArrayView kHeaderEnd = "\r\n\r\n";
// A reference longer than this is text, not a reference.
constexpr qsizetype kLongestReference = 10;

// The value of parameter `name` in a header value such as `form-data; name="File";
// filename="a.jpg"`. Quoted values end at the next quote: browsers send backslashes in
// Windows paths as they are, so a backslash escapes nothing.
std::optional<QByteArray> headerParameter(QByteArrayView value, QByteArrayView name) {
    // Parameters start after a ';', so the leading disposition type ("form-data") is never taken
    // for a key. Each round moves pos to the ';' that ends the current parameter, and a -1 there
    // ends the loop.
    qsizetype pos = value.indexOf(';');
    while (pos >= 0 && pos < value.size()) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t')) {
            ++pos;
        }
        const qsizetype equals = value.indexOf('=', pos);
        if (equals < 0) {
            return std::nullopt;
        }
        // Keys are compared whole, so asking for "name" does not match "filename".
        const QByteArrayView key = value.sliced(pos, equals - pos).trimmed();
        qsizetype valueStart = equals + 1;
        QByteArrayView found;
        qsizetype next = -1;
        if (valueStart < value.size() && value[valueStart] == '"') {
            ++valueStart;
            const qsizetype quote = value.indexOf('"', valueStart);
            const qsizetype valueEnd = quote < 0 ? value.size() : quote;
            found = value.sliced(valueStart, valueEnd - valueStart);
            // Without a closing quote the value runs to the end and no later parameter is read.
            // With one, the search for ';' starts at the closing quote, so a ';' inside the quotes
            // does not end the value.
            next = quote < 0 ? -1 : value.indexOf(';', quote);
        } else {
            next = value.indexOf(';', valueStart);
            const qsizetype valueEnd = next < 0 ? value.size() : next;
            found = value.sliced(valueStart, valueEnd - valueStart).trimmed();
        }
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return found.toByteArray();
        }
        pos = next;
    }
    return std::nullopt;
}

// Header lines are split at CR LF, and a line without a colon is passed over. A later Content-Type
// replaces an earlier one, and a later Content-Disposition replaces only the parameters it
// carries.
void readPartHeader(QByteArrayView header, FormPart& part) {
    qsizetype lineStart = 0;
    while (lineStart < header.size()) {
        qsizetype lineEnd = header.indexOf(kLineEnd, lineStart);
        if (lineEnd < 0) {
            lineEnd = header.size();
        }
        const QByteArrayView line = header.sliced(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + kLineEnd.size();
        const qsizetype colon = line.indexOf(':');
        if (colon < 0) {
            continue;
        }
        const QByteArrayView field = line.first(colon).trimmed();
        const QByteArrayView value = line.sliced(colon + 1).trimmed();
        if (field.compare("Content-Disposition", Qt::CaseInsensitive) == 0) {
            if (const auto name = headerParameter(value, "name")) {
                part.name = decodeUtf8OrWindows1252(*name);
            }
            if (const auto fileName = headerParameter(value, "filename")) {
                // Only the file name has its references resolved; the field name is kept as
                // decoded.
                part.fileName = resolveCharacterReferences(decodeUtf8OrWindows1252(*fileName));
            }
        } else if (field.compare("Content-Type", Qt::CaseInsensitive) == 0) {
            part.contentType = value.toByteArray();
        }
    }
}

// Names are matched with letter case kept, so "&AMP;" stays as text.
std::optional<char32_t> namedReference(QStringView name) {
    static const struct {
        const char16_t* name;
        char32_t code;
    } kNames[] = {{u"amp", U'&'},  {u"lt", U'<'},    {u"gt", U'>'},
                  {u"quot", U'"'}, {u"apos", U'\''}, {u"nbsp", U'\u00a0'}};
    for (const auto& entry : kNames) {
        if (name == QStringView(entry.name)) {
            return entry.code;
        }
    }
    return std::nullopt;
}

std::optional<char32_t> referenceValue(QStringView inner) {
    if (inner.startsWith(u'#')) {
        const bool hex = inner.size() > 1 && (inner[1] == u'x' || inner[1] == u'X');
        bool ok = false;
        // For "#" or "#x" with no digits the slice is empty and toUInt fails, so such text is
        // kept.
        const uint code = inner.sliced(hex ? 2 : 1).toUInt(&ok, hex ? 16 : 10);
        // Zero, values beyond U+10FFFF and surrogate halves are refused, so fromUcs4 below is only
        // given a single valid code point.
        if (!ok || code == 0 || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) {
            return std::nullopt;
        }
        return static_cast<char32_t>(code);
    }
    return namedReference(inner);
}

}  // namespace

QString resolveCharacterReferences(const QString& text) {
    // With no '&' there is nothing to resolve, and handing back the argument shares its data
    // instead of building a copy.
    if (!text.contains(u'&')) {
        return text;
    }
    QString out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const qsizetype amp = text.indexOf(u'&', pos);
        if (amp < 0) {
            out += QStringView(text).sliced(pos);
            break;
        }
        out += QStringView(text).sliced(pos, amp - pos);
        const qsizetype semicolon = text.indexOf(u';', amp + 1);
        // The name between '&' and ';' must be non-empty and at most nine characters long.
        // Example: in "&&amp;" the first '&' looks up "&amp", finds nothing and is written as it
        // is. Scanning then resumes at the second '&', which resolves, giving "&&".
        if (semicolon > amp + 1 && semicolon - amp <= kLongestReference) {
            if (const auto code =
                    referenceValue(QStringView(text).sliced(amp + 1, semicolon - amp - 1))) {
                const char32_t one[] = {*code};
                out += QString::fromUcs4(one, 1);
                pos = semicolon + 1;
                continue;
            }
        }
        out += u'&';
        pos = amp + 1;
    }
    return out;
}

std::optional<MultipartBody> MultipartBody::decode(QByteArrayView body) {
    const qsizetype firstLineEnd = body.indexOf(kLineEnd);
    // The first line must be "--" followed by at least one boundary character. Example: for
    // "--X\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhi\r\n--X--\r\n" the delimiter is
    // "\r\n--X", the one part's data is "hi", and the "--" after the delimiter ends the loop.
    if (firstLineEnd <= 2 || !body.startsWith("--")) {
        return std::nullopt;
    }
    // Each later boundary is the first line after a line end.
    QByteArray delimiter = "\r\n" + body.first(firstLineEnd).toByteArray();
    MultipartBody result;
    qsizetype pos = firstLineEnd + kLineEnd.size();
    while (pos < body.size()) {
        const qsizetype headerEnd = body.indexOf(kHeaderEnd, pos);
        // A part without header lines starts straight with the empty line.
        const bool noHeader = body.sliced(pos).startsWith(kLineEnd);
        // A part with neither a header end nor a leading empty line fails the whole decode, and
        // the parts already read are dropped.
        if (headerEnd < 0 && !noHeader) {
            return std::nullopt;
        }
        FormPart part;
        qsizetype dataStart = 0;
        if (noHeader) {
            dataStart = pos + kLineEnd.size();
        } else {
            readPartHeader(body.sliced(pos, headerEnd - pos), part);
            dataStart = headerEnd + kHeaderEnd.size();
        }
        // Data stops at the next delimiter, or at the end of the body when the closing boundary is
        // missing.
        const qsizetype next = body.indexOf(delimiter, dataStart);
        const qsizetype dataEnd = next < 0 ? body.size() : next;
        part.data = body.sliced(dataStart, dataEnd - dataStart);
        result.m_parts.append(std::move(part));
        if (next < 0) {
            break;
        }
        pos = next + delimiter.size();
        if (body.sliced(pos).startsWith("--")) {
            break;  // the closing boundary
        }
        // Whatever follows the boundary on its line is skipped; without a line end no further part
        // can follow.
        const qsizetype lineEnd = body.indexOf(kLineEnd, pos);
        if (lineEnd < 0) {
            break;
        }
        pos = lineEnd + kLineEnd.size();
    }
    return result;
}

// The scan is linear, so when a field name is repeated the earliest part wins.
const FormPart* MultipartBody::part(QStringView name) const {
    for (const FormPart& candidate : m_parts) {
        if (candidate.name.compare(name, Qt::CaseInsensitive) == 0) {
            return &candidate;
        }
    }
    return nullptr;
}

}  // namespace korvale::multipart
