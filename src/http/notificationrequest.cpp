/*
 * Reads the JSON notification an upload page posts and builds the mail text from it.
 * parseNotificationRequest walks the top-level object once with simdjson's on-demand parser. It
 * takes each wanted member's first occurrence as text through textOf, and the nested file list
 * through readFiles and readFile. It returns either the request or a BadNotification with a short
 * reason. readFilesCount, filesListText and mailBodyLines then turn those texts into the count and
 * the mail's lines.
 */
#include "http/notificationrequest.h"

#include <simdjson.h>

#include <string_view>

namespace korvale::http {

namespace {

namespace json = simdjson::ondemand;

const QString kFilesListPlaceholder = QStringLiteral("%FilesList%");
const QString kCrLf = QStringLiteral("\r\n");

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A member's value as text; nothing for an object, an array or a malformed value.
std::optional<QString> textOf(simdjson::simdjson_result<json::value> result) {
    json::value value;
    json::json_type type{};
    // A value whose type cannot be read counts as absent rather than as a parse error; the caller
    // then reports the member as missing.
    if (result.get(value) != simdjson::SUCCESS || value.type().get(type) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    switch (type) {
        case json::json_type::string: {
            std::string_view text;
            if (value.get_string().get(text) != simdjson::SUCCESS) {
                return std::nullopt;
            }
            return fromUtf8(text);
        }
        case json::json_type::number:
        case json::json_type::boolean:
        case json::json_type::null: {
            // The raw token can carry the whitespace that follows it, which is trimmed: "12 \n"
            // becomes "12".
            std::string_view token = value.raw_json_token();
            while (!token.empty() && (token.back() == ' ' || token.back() == '\t' ||
                                      token.back() == '\r' || token.back() == '\n')) {
                token.remove_suffix(1);
            }
            // The literal is taken as written, once it has been checked to be one.
            bool valid = false;
            // The typed read only checks the literal; its parsed value is not used, and a literal
            // that fails it gives nothing instead of its raw text.
            if (type == json::json_type::number) {
                json::number number;
                valid = value.get_number().get(number) == simdjson::SUCCESS;
            } else if (type == json::json_type::boolean) {
                bool flag = false;
                valid = value.get_bool().get(flag) == simdjson::SUCCESS;
            } else {
                bool isNull = false;
                valid = value.is_null().get(isNull) == simdjson::SUCCESS && isNull;
            }
            return valid ? std::optional<QString>(fromUtf8(token)) : std::nullopt;
        }
        // An object or array has no text form, so the member counts as absent.
        case json::json_type::object:
        case json::json_type::array:
            break;
    }
    return std::nullopt;
}

BadNotification missing(const char* member) {
    return {
        QStringLiteral("The notification has no text member \"%1\"").arg(QLatin1String(member))};
}

std::variant<UploadedFile, BadNotification> readFile(json::value element) {
    json::object object;
    if (element.get_object().get(object) != simdjson::SUCCESS) {
        return BadNotification{QStringLiteral("A file of the notification is not an object")};
    }
    std::optional<QString> name;
    std::optional<QString> size;
    // The seen flags keep a second "filename" or "filesize" from replacing the first, even when
    // the first gave no text.
    bool seenName = false;
    bool seenSize = false;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return BadNotification{QStringLiteral("The notification is not valid JSON")};
        }
        if (key == "filename" && !seenName) {
            seenName = true;
            name = textOf(field.value());
        } else if (key == "filesize" && !seenSize) {
            seenSize = true;
            size = textOf(field.value());
        }
    }
    // "filename" is reported before "filesize" when both are absent.
    if (!name) {
        return missing("filename");
    }
    if (!size) {
        return missing("filesize");
    }
    return UploadedFile{*name, *size};
}

// The array under "files" -> "files".
std::variant<QList<UploadedFile>, BadNotification> readFiles(json::value outer) {
    // Used both when "files" is not an object and when it holds no usable inner "files" array.
    const BadNotification noList{
        QStringLiteral("The notification has no array \"files\" inside \"files\"")};
    json::object object;
    if (outer.get_object().get(object) != simdjson::SUCCESS) {
        return noList;
    }
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return BadNotification{QStringLiteral("The notification is not valid JSON")};
        }
        // Only the first inner "files" is read, because the loop returns as soon as it has handled
        // one; a non-array there fails the whole list.
        if (key != "files") {
            continue;
        }
        json::array array;
        if (field.value().get_array().get(array) != simdjson::SUCCESS) {
            return noList;
        }
        QList<UploadedFile> files;
        for (auto element : array) {
            json::value value;
            if (element.get(value) != simdjson::SUCCESS) {
                return BadNotification{QStringLiteral("The notification is not valid JSON")};
            }
            // The first bad file entry ends the parse; no partial list is returned.
            auto file = readFile(value);
            if (auto* bad = std::get_if<BadNotification>(&file)) {
                return *bad;
            }
            files.append(std::get<UploadedFile>(std::move(file)));
        }
        return files;
    }
    return noList;
}

}  // namespace

std::variant<NotificationRequest, BadNotification> parseNotificationRequest(QByteArrayView body) {
    const BadNotification notJson{QStringLiteral("The notification is not a JSON object")};
    // Bytes from the first zero byte on are ignored, so a body with a trailing zero still parses.
    const qsizetype zero = body.indexOf('\0');
    const QByteArrayView text = zero >= 0 ? body.first(zero) : body;
    // The parser needs simdjson's padded buffer, so the text is copied into one.
    const simdjson::padded_string padded(text.data(), static_cast<size_t>(text.size()));
    json::parser parser;
    json::document document;
    json::object object;
    if (parser.iterate(padded).get(document) != simdjson::SUCCESS ||
        document.get_object().get(object) != simdjson::SUCCESS) {
        return notJson;
    }

    // Ties each wanted key to its result and marks its first occurrence, so a duplicate is skipped
    // rather than overwriting.
    struct Member {
        const char* name;
        std::optional<QString>* target;
        bool seen = false;
    };
    std::optional<QString> userName;
    std::optional<QString> userPath;
    std::optional<QString> sessionId;
    std::optional<QString> filesCount;
    Member members[] = {{"username", &userName},
                        {"userpath", &userPath},
                        {"sid", &sessionId},
                        {"filescount", &filesCount}};
    std::optional<QList<UploadedFile>> files;
    bool seenFiles = false;

    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS) {
            return notJson;
        }
        if (key == "files") {
            // A second "files" is skipped unread, so it cannot replace or break the first list.
            if (seenFiles) {
                continue;
            }
            seenFiles = true;
            json::value value;
            if (field.value().get(value) != simdjson::SUCCESS) {
                return notJson;
            }
            auto read = readFiles(value);
            if (auto* bad = std::get_if<BadNotification>(&read)) {
                return *bad;
            }
            files = std::get<QList<UploadedFile>>(std::move(read));
            continue;
        }
        for (Member& member : members) {
            if (key == member.name && !member.seen) {
                member.seen = true;
                *member.target = textOf(field.value());
            }
        }
    }
    // A member after the object, or an object left open, is no notification either.
    if (document.current_location().error() != simdjson::OUT_OF_BOUNDS) {
        return notJson;
    }
    // Missing members are reported in the table's order: a body of {"sid":"x"} yields the reason
    // for "username".
    for (const Member& member : members) {
        if (!*member.target) {
            return missing(member.name);
        }
    }
    // Also reached when the object has no "files" key at all.
    if (!files) {
        return BadNotification{
            QStringLiteral("The notification has no array \"files\" inside \"files\"")};
    }
    return NotificationRequest{*userName, *userPath, *sessionId, *filesCount, *files};
}

int readFilesCount(const QString& text) {
    bool ok = false;
    // Base 10 only; text outside int's range, such as "99999999999", fails the read like
    // non-digits and throws.
    const int count = text.toInt(&ok, 10);
    if (!ok) {
        throw FilesCountError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    }
    return count;
}

// For files a.jpg of 10 and b.jpg of 20 bytes, this yields "Total #2 files, uploaded on W
// \r\na.jpg (10 bytes)  \r\nb.jpg (20 bytes)", with no break after the last.
QString filesListText(const QList<UploadedFile>& files, const QString& when) {
    QString text = QStringLiteral("Total #") + QString::number(files.size()) +
                   QStringLiteral(" files, uploaded on ") + when;
    for (const UploadedFile& file : files) {
        text += QStringLiteral("  ") + kCrLf + file.name + QStringLiteral(" (") + file.size +
                QStringLiteral(" bytes)");
    }
    return text;
}

QStringList mailBodyLines(const QStringList& bodySetting, const QString& filesList) {
    QString text;
    for (const QString& line : bodySetting) {
        // Every line gets CR LF, the last one too, so a placeholder on the last line is still
        // followed by a break.
        text += line + kCrLf;
    }
    // One pass, so a file name that holds the placeholder is not replaced again.
    QString filled;
    qsizetype from = 0;
    for (qsizetype at = text.indexOf(kFilesListPlaceholder, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(kFilesListPlaceholder, from, Qt::CaseInsensitive)) {
        filled += QStringView(text).sliced(from, at - from);
        filled += filesList;
        // The search resumes in the original text past the placeholder: "A %fileslist% B" becomes
        // "A " plus the list plus " B".
        from = at + kFilesListPlaceholder.size();
    }
    filled += QStringView(text).sliced(from);

    // Lines end at CR LF, a lone CR or a lone LF; a break at the very end adds no line.
    QStringList lines;
    QString current;
    for (qsizetype i = 0; i < filled.size(); ++i) {
        const QChar c = filled[i];
        if (c == u'\r' || c == u'\n') {
            // Every break closes a line with one blank added; the list's "  \r\n" breaks therefore
            // leave its lines ending in three blanks.
            lines.append(current + QLatin1Char(' '));
            current.clear();
            // CR LF counts as a single break, so "x\r\n\r\ny\n" splits into "x ", " " and "y ".
            if (c == u'\r' && i + 1 < filled.size() && filled[i + 1] == u'\n') {
                ++i;
            }
        } else {
            current += c;
        }
    }
    // Trailing text without a final break still forms a line; an empty remainder adds none.
    if (!current.isEmpty()) {
        lines.append(current + QLatin1Char(' '));
    }
    return lines;
}

}  // namespace korvale::http
