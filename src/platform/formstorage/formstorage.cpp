/*
 * Keeps a fixed list of "Component.Property" values from a PropertyBag in one ini section and puts
 * them back. Each StoredProperty's kind picks the text form. store reads every listed property,
 * turns it into text (plain text, the TRUE/FALSE words or a JSON array of lines) and writes it
 * under the key from keyFor. restore reads back only the keys that are present and converts each
 * one back by the same kind. store and restore work only on an IniFile in memory; storeToFile and
 * restoreFromFile wrap them around an IniFile opened on a file name, and only storeToFile saves.
 */
#include "platform/formstorage/formstorage.h"

#include "platform/inifile/inifile.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace korvale::formstorage {

namespace {

constexpr QLatin1StringView kTrue("TRUE");
constexpr QLatin1StringView kFalse("FALSE");
const QStringList kTrueWords = {"TRUE", "YES", "Y"};
const QStringList kFalseWords = {"FALSE", "NO", "N"};

// Turns any variant alternative into text: a string as it is, a flag as TRUE or FALSE, a list
// joined with LF (["a","b"] gives "a\nb"). Text properties use it, and it is the fallback when a
// value does not hold the alternative its kind expects.
QString asText(const PropertyValue& value) {
    if (const auto* text = std::get_if<QString>(&value)) {
        return *text;
    }
    if (const auto* flag = std::get_if<bool>(&value)) {
        return *flag ? kTrue : kFalse;
    }
    return std::get<QStringList>(value).join(u'\n');
}

}  // namespace

// Only the part after the last dot decides, and letter case is ignored: "Box.checked" is Boolean,
// "Memo.Lines.Text" is Text, and a name with no dot is judged whole.
StoredProperty StoredProperty::fromName(const QString& name) {
    const QString property = name.section(u'.', -1);
    if (property.compare(u"Checked", Qt::CaseInsensitive) == 0) {
        return {name, PropertyKind::Boolean};
    }
    if (property.compare(u"Lines", Qt::CaseInsensitive) == 0) {
        return {name, PropertyKind::Lines};
    }
    return {name, PropertyKind::Text};
}

FormStorage::FormStorage(QString section, QList<StoredProperty> properties)
    : m_section(std::move(section)), m_properties(std::move(properties)) {}

FormStorage::FormStorage(QString section, const QStringList& propertyNames)
    : m_section(std::move(section)) {
    for (const QString& name : propertyNames) {
        m_properties.append(StoredProperty::fromName(name));
    }
}

// Every dot is replaced, so "a.b.c" gives "a_b_c"; names that differ only by a dot against an
// underscore map to the same key.
QString FormStorage::keyFor(const QString& propertyName) {
    QString key = propertyName;
    key.replace(u'.', u'_');
    return key;
}

QString FormStorage::encodeBoolean(bool on) {
    return on ? kTrue : kFalse;
}

std::optional<bool> FormStorage::decodeBoolean(const QString& text) {
    if (kTrueWords.contains(text, Qt::CaseInsensitive)) {
        return true;
    }
    if (kFalseWords.contains(text, Qt::CaseInsensitive)) {
        return false;
    }
    return std::nullopt;
}

// Compact JSON with no blanks between items, so the list "a","" becomes ["a",""] and an empty list
// becomes [], which is not the same as [""].
QString FormStorage::encodeLines(const QStringList& lines) {
    return QString::fromUtf8(
        QJsonDocument(QJsonArray::fromStringList(lines)).toJson(QJsonDocument::Compact));
}

// Any text that does not parse as a JSON array comes back as a one-item list holding the text
// unchanged. Items that are not strings become empty lines, because QJsonValue::toString gives an
// empty string for them.
QStringList FormStorage::decodeLines(const QString& value) {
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

// Every listed property is written, including names the bag does not know; those read as empty
// text, so their key is written empty (or FALSE, or [""]).
void FormStorage::store(const PropertyBag& bag, inifile::IniFile& ini) const {
    for (const StoredProperty& p : m_properties) {
        const PropertyValue value = bag.property(p.name);
        QString text;
        switch (p.kind) {
            case PropertyKind::Text:
                text = asText(value);
                break;
            case PropertyKind::Boolean: {
                const auto* flag = std::get_if<bool>(&value);
                // A Boolean property that holds text is parsed: "yes" stores TRUE, while an
                // unrecognised word such as "maybe" stores FALSE instead of being skipped.
                const bool on = flag ? *flag : decodeBoolean(asText(value)).value_or(false);
                text = on ? kTrue : kFalse;
                break;
            }
            case PropertyKind::Lines: {
                const auto* lines = std::get_if<QStringList>(&value);
                // A Lines property that holds plain text or a flag is stored as a one-line array,
                // so decodeLines returns the same single line.
                text = encodeLines(lines ? *lines : QStringList{asText(value)});
                break;
            }
        }
        ini.writeString(m_section, keyFor(p.name), text);
    }
}

// A missing key skips the property, so the bag keeps its value. An unknown Boolean word also
// leaves the value alone. Lines are always set, because decodeLines never fails.
void FormStorage::restore(PropertyBag& bag, const inifile::IniFile& ini) const {
    for (const StoredProperty& p : m_properties) {
        const QString key = keyFor(p.name);
        if (!ini.hasKey(m_section, key)) {
            continue;
        }
        const QString text = ini.readString(m_section, key, QString());
        switch (p.kind) {
            case PropertyKind::Text:
                bag.setProperty(p.name, text);
                break;
            case PropertyKind::Boolean:
                if (const auto flag = decodeBoolean(text)) {
                    bag.setProperty(p.name, *flag);
                }
                break;
            case PropertyKind::Lines:
                bag.setProperty(p.name, decodeLines(text));
                break;
        }
    }
}

// store cannot fail, so only the save decides the result; the reason goes to `error` only when a
// pointer is passed.
bool FormStorage::storeToFile(const PropertyBag& bag, const QString& fileName, bool ownerOnly,
                              QString* error) const {
    inifile::IniFile ini(fileName);
    store(bag, ini);
    if (ini.save(ownerOnly)) {
        return true;
    }
    if (error) {
        *error = ini.errorString();
    }
    return false;
}

void FormStorage::restoreFromFile(PropertyBag& bag, const QString& fileName) const {
    const inifile::IniFile ini(fileName);
    restore(bag, ini);
}

}  // namespace korvale::formstorage
