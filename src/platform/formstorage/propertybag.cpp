/*
 * Holds values in a hash keyed by exact name; an unknown name reads as empty text, and setting a
 * name replaces its earlier value.
 */
#include "platform/formstorage/propertybag.h"

namespace korvale::formstorage {

PropertyValue MapPropertyBag::property(const QString& name) const {
    return m_values.value(name, PropertyValue(QString()));
}

void MapPropertyBag::setProperty(const QString& name, const PropertyValue& value) {
    m_values.insert(name, value);
}

}  // namespace korvale::formstorage
