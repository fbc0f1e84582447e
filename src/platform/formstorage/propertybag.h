#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <variant>

namespace korvale::formstorage {

// The value of one window property: the text of an edit or label, the state of a check box, or
// the lines of a multi-line field.
using PropertyValue = std::variant<QString, bool, QStringList>;

// Properties addressed as "Component.Property" ("CloudName.Text", "DirListCheckBox.Checked",
// "smtpMailBody.Lines"). A settings store and a Qt window both implement this, so the form
// storage serves either without knowing which.
class PropertyBag {
public:
    virtual ~PropertyBag() = default;
    // The current value; a name the bag does not know gives the empty text.
    virtual PropertyValue property(const QString& name) const = 0;
    virtual void setProperty(const QString& name, const PropertyValue& value) = 0;
};

// A bag that simply holds its values (names compared exactly). Handy as a settings store and
// in tests.
class MapPropertyBag : public PropertyBag {
public:
    PropertyValue property(const QString& name) const override;
    void setProperty(const QString& name, const PropertyValue& value) override;
    bool contains(const QString& name) const { return m_values.contains(name); }

private:
    QHash<QString, PropertyValue> m_values;
};

}  // namespace korvale::formstorage
