#include "propertybag.h"

namespace korvale::formstorage {

PropertyValue MapPropertyBag::property(const QString& name) const {
    return values_.value(name, PropertyValue(QString()));
}

void MapPropertyBag::setProperty(const QString& name, const PropertyValue& value) {
    values_.insert(name, value);
}

}  // namespace korvale::formstorage
