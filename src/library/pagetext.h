#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace korvale::library {

// Text every success page of the gallery and of the login starts with; it ends by opening the
// greeting, so the caller appends the user name and "</H2>". UTF-8, no byte-order mark.
const QByteArray& pageHead();

// The site's own style sheet and script, linked from every page head when they exist.
inline constexpr char kSiteStyleName[] = "gallery.css";
inline constexpr char kSiteScriptName[] = "gallery.js";

// pageHead() with, just before "</HEAD>", a link to "/gallery.css" and a deferred "/gallery.js"
// for those of the two that are files in `documentFolder`. With the script comes
// `<meta name="korvale-cloud" content="...">` holding `cloudName` HTML-escaped (none when it is
// empty), which the script shows in the page's header bar.
QByteArray pageHead(const QString& documentFolder, const QString& cloudName = QString());

// `text` as UTF-8 percent-encoded for a link: everything but letters, digits and "-._~" is
// encoded, so the result is safe in a path segment, a query value and an attribute alike.
QByteArray urlEncoded(const QString& text);

// The size text of a gallery row: "1023kb", "1mb", "5gb" (64-bit sizes).
QByteArray sizeText(qint64 bytes);

// The time text of a gallery row: local time as "YYYY-MM-DD hh:nn:ss.zzz".
QByteArray timeText(const QDateTime& time);

}  // namespace korvale::library
