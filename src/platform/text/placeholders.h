#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <optional>

namespace korvale {

// The value of a placeholder's name, or nothing when the name is not one.
using PlaceholderValue = std::function<std::optional<QString>(QStringView name)>;

// Replaces each "%name%" whose name has a value, in one pass from the left: a value put in is
// never scanned again, so values cannot expand into further placeholders. A "%" that starts
// no known name stays as it is.
QString fillPlaceholders(QStringView text, const PlaceholderValue& valueOf);

}  // namespace korvale
