#pragma once

#include "platform/formstorage/propertybag.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace korvale::inifile {
class IniFile;
}

namespace korvale::formstorage {

enum class PropertyKind { Text, Boolean, Lines };

struct StoredProperty {
    QString name;  // "Component.Property"
    PropertyKind kind = PropertyKind::Text;

    // Kind from the property part of the name: "Checked" is a Boolean, "Lines" a list of
    // lines, anything else text.
    static StoredProperty fromName(const QString& name);
};

// Keeps chosen properties of one window in one section of an ini file, each as the key
// "Component_Property" (CloudName_Text, DirListCheckBox_Checked).
//
// Value forms:
//  - text as it is;
//  - Booleans written TRUE or FALSE; read ignoring letter case as TRUE, YES or Y and FALSE, NO
//    or N (anything else leaves the property as it is);
//  - lines as one value: a JSON array of strings (["line 1","","line 3"]), which keeps empty
//    lines, blanks at either end, quotes and backslashes, and tells no lines from one empty
//    line. A value that is not such an array is taken as a single line.
// A key missing from the section leaves the property as it is.
class FormStorage {
public:
    FormStorage(QString section, QList<StoredProperty> properties);
    // Shorthand: the kinds follow from the names (StoredProperty::fromName).
    FormStorage(QString section, const QStringList& propertyNames);

    const QString& section() const { return m_section; }
    const QList<StoredProperty>& properties() const { return m_properties; }

    static QString keyFor(const QString& propertyName);  // "a.b" -> "a_b"

    // Writes every property into the section of `ini` (in memory; the caller saves the file).
    void store(const PropertyBag& bag, inifile::IniFile& ini) const;
    // Sets every property that has a key in the section of `ini`.
    void restore(PropertyBag& bag, const inifile::IniFile& ini) const;

    // Open, write, save: the file is rewritten atomically (owner-only when asked). Returns
    // false with `error` set when the file cannot be written.
    bool storeToFile(const PropertyBag& bag, const QString& fileName, bool ownerOnly,
                     QString* error = nullptr) const;
    // Reads the file afresh, then restores.
    void restoreFromFile(PropertyBag& bag, const QString& fileName) const;

    static QString encodeLines(const QStringList& lines);
    static QStringList decodeLines(const QString& value);
    // TRUE or FALSE; read back as described above (nothing for any other word).
    static QString encodeBoolean(bool on);
    static std::optional<bool> decodeBoolean(const QString& text);

private:
    QString m_section;
    QList<StoredProperty> m_properties;
};

}  // namespace korvale::formstorage
