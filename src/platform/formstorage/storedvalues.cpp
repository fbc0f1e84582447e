/*
 * Free-function forms of the Boolean and line codecs. They use the same words and the same JSON
 * form as FormStorage's static functions, so text written by either one reads back with the other.
 */
#include "platform/formstorage/storedvalues.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace korvale::formstorage {

namespace {

constexpr QLatin1StringView kTrue("TRUE");
constexpr QLatin1StringView kFalse("FALSE");
const QStringList kTrueWords = {"TRUE", "YES", "Y"};
const QStringList kFalseWords = {"FALSE", "NO", "N"};

}  // namespace

QString encodeBoolean(bool on) {
    return on ? kTrue : kFalse;
}

// The whole text is compared to each word, ignoring case: "yes" and "n" decode, but " yes" with a
// blank or "ON" gives nothing.
std::optional<bool> decodeBoolean(const QString& text) {
    if (kTrueWords.contains(text, Qt::CaseInsensitive)) {
        return true;
    }
    if (kFalseWords.contains(text, Qt::CaseInsensitive)) {
        return false;
    }
    return std::nullopt;
}

QString encodeLines(const QStringList& lines) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(lines)).toJson(QJsonDocument::Compact));
}

// Text that fails to parse, or parses as something other than an array, is returned as a one-item
// list of itself.
QStringList decodeLines(const QString& value) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(value.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        return {value};
    }
    QStringList lines;
    for (const QJsonValue& v : doc.array()) {
        lines.append(v.toString());
    }
    return lines;
}

}  // namespace korvale::formstorage
