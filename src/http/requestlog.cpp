/*
 * Writes the per-request line and the optional header dump to the activity log. logRequest bumps
 * an atomic counter, so the numbering stays unique even if it is called from several threads, and
 * passes the peer along with the line. displayRequestHeader reads the current settings snapshot on
 * every call. It shows each header line through maskedHeaderLine, which replaces the value of
 * Authorization, Proxy-Authorization and Cookie headers.
 */
#include "http/requestlog.h"

#include "console/activitylog.h"
#include "platform/httpserver/request.h"
#include "platform/text/textcodec.h"
#include "settings/settings.h"

namespace korvale::http {

namespace {
// Header values that carry credentials or session tokens never reach the display or the log.
constexpr const char* kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie"};
constexpr QLatin1StringView kMask("********");
}  // namespace

RequestLog::RequestLog(console::ActivityLog& display, const settings::Settings& settings)
    : m_display(display), m_settings(settings) {}

void RequestLog::logRequest(const httpserver::Request& request) {
    // fetch_add returns the old value, so the first request is numbered 1.
    const int count = m_count.fetch_add(1) + 1;
    // Built in one buffer: this runs for every request.
    const QByteArray& path = request.head.path;
    QString line;
    line.reserve(32 + path.size());
    line.append(QString::number(count))
        .append(QLatin1String(": "))
        .append(QLatin1String(request.head.version))
        .append(QLatin1Char(' '))
        .append(QLatin1String(request.head.method))
        .append(QLatin1Char(' '))
        .append(QLatin1String(path));
    m_display.request(request.peer, line);
}

QString RequestLog::maskedHeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
    // colon > 0 skips lines without a name. The name is matched trimmed and lower-cased, so
    // "Cookie :" is masked too. The kept part ends at the colon, giving "Cookie: ********".
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        for (const char* secret : kSecretHeaders) {
            if (name == secret) {
                return decodeUtf8OrWindows1252(line.left(colon + 1)) + QLatin1Char(' ') + kMask;
            }
        }
    }
    return decodeUtf8OrWindows1252(line);
}

void RequestLog::displayRequestHeader(const httpserver::Request& request) {
    if (!m_settings.snapshot()->displayRequestHeaders()) {
        return;
    }
    int n = 0;
    for (const QByteArray& line : request.head.headerLines) {
        m_display.display(QStringLiteral("HDR") + QString::number(++n) + QStringLiteral(") ") +
                          maskedHeaderLine(line));
    }
}

}  // namespace korvale::http
