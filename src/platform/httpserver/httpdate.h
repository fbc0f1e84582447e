#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace korvale::httpserver {

// IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
QByteArray formatHttpDate(qint64 secsSinceEpoch);
// The current time as above, formatted once per second.
QByteArray httpDateNow();
// Reads IMF-fixdate, the obsolete RFC 850 form and the asctime() form.
bool parseHttpDate(QByteArrayView text, qint64& secsSinceEpoch);

}  // namespace korvale::httpserver
