#include "requestlog.h"

#include "activitydisplay.h"
#include "httpconnection.h"
#include "settings.h"
#include "textcodec.h"

namespace korvale::http {

namespace {
// Header values that carry credentials or session tokens never reach the display or the log.
constexpr const char* kSecretHeaders[] = {"authorization", "proxy-authorization", "cookie"};
constexpr QLatin1StringView kMask("********");
}  // namespace

RequestLog::RequestLog(shell::ActivityDisplay& display, const shell::Settings& settings)
    : m_display(display), m_settings(settings) {}

void RequestLog::logRequest(const httpserver::HttpConnection& conn, const QString& method) {
    const int count = m_count.fetch_add(1) + 1;
    m_display.display(QLatin1Char('[') + shell::currentDisplayTime() + QLatin1Char(' ') +
                      conn.peerAddr() + QStringLiteral("] ") + QString::number(count) +
                      QStringLiteral(": ") + conn.version() + QLatin1Char(' ') + method +
                      QLatin1Char(' ') + conn.path());
}

QString RequestLog::maskedHeaderLine(const QByteArray& line) {
    const qsizetype colon = line.indexOf(':');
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

void RequestLog::displayRequestHeader(const httpserver::HttpConnection& conn) {
    if (!m_settings.checked(shell::field::DisplayHeaderCheckBox)) {
        return;
    }
    int n = 0;
    for (const QByteArray& line : conn.requestHeader()) {
        m_display.display(QStringLiteral("HDR") + QString::number(++n) + QStringLiteral(") ") +
                          maskedHeaderLine(line));
    }
}

}  // namespace korvale::http
