/*
 * Maps window property names onto the settings store. The text before the first dot picks the
 * field, and the text after it picks how the field is reached. "Checked" reads the switch and
 * "Lines" reads the lines. Any other property, including "Text", "Caption" or none at all, reads
 * the plain text.
 */
#include "settingsbag.h"

#include "settings.h"

namespace korvale::shell {

namespace {

struct Split {
    QString field;
    QString property;
};

// Splits at the first dot, so "smtpMailBody.Lines" gives field "smtpMailBody" and property
// "Lines". A name without a dot is all field, with an empty property.
Split split(const QString& name) {
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    return dot < 0 ? Split{name, QString()} : Split{name.left(dot), name.mid(dot + 1)};
}

}  // namespace

formstorage::PropertyValue SettingsBag::property(const QString& name) const {
    const Split s = split(name);
    if (s.property == QLatin1String("Checked")) {
        return m_settings.checked(s.field);
    }
    if (s.property == QLatin1String("Lines")) {
        return m_settings.lines(s.field);
    }
    return m_settings.text(s.field);
}

void SettingsBag::setProperty(const QString& name, const formstorage::PropertyValue& value) {
    const Split s = split(name);
    // Writing is chosen by the value's type, not by the property name, so a bool always sets the
    // check box.
    if (const bool* on = std::get_if<bool>(&value)) {
        m_settings.setChecked(s.field, *on);
    } else if (const QStringList* lines = std::get_if<QStringList>(&value)) {
        m_settings.setLines(s.field, *lines);
    } else {
        m_settings.setText(s.field, std::get<QString>(value));
    }
}

}  // namespace korvale::shell
