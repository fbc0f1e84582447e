/*
 * Looks up one query value: the raw bytes are found in the stored query and decoded to text, or an
 * empty string is returned.
 */
#include "platform/httpserver/request.h"

#include "platform/text/urltext.h"

namespace korvale::httpserver {

QString Request::queryValue(QStringView name) const {
    const std::optional<QByteArrayView> value = findPairValue(head.params, name.toUtf8());
    return value ? decodeUrlText(*value) : QString();
}

}  // namespace korvale::httpserver
