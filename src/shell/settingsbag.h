#pragma once

#include "propertybag.h"

namespace korvale::shell {

class Settings;

// The settings store seen as window properties: "X.Text" and "X.Caption" are the text of
// field X, "X.Checked" its switch, "X.Lines" its lines.
class SettingsBag : public formstorage::PropertyBag {
public:
    explicit SettingsBag(Settings& settings) : m_settings(settings) {}
    formstorage::PropertyValue property(const QString& name) const override;
    void setProperty(const QString& name, const formstorage::PropertyValue& value) override;

private:
    Settings& m_settings;
};

}  // namespace korvale::shell
