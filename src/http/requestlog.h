#pragma once

#include <QString>

#include <atomic>

namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::httpserver {
struct Request;
}

namespace korvale::http {

// The line every method handler writes first, and the request-header dump after it.
class RequestLog {
public:
    RequestLog(console::ActivityLog& display, const settings::Settings& settings);

    // Counts the request and displays "[time peer] count: version METHOD path".
    void logRequest(const httpserver::Request& request);
    // "HDRn) line" for each request header line while "Display Header" is on; the values of
    // credentials and cookies are masked.
    void displayRequestHeader(const httpserver::Request& request);

    int requestCount() const { return m_count.load(); }

    // A header line as the dump shows it.
    static QString maskedHeaderLine(const QByteArray& line);

private:
    console::ActivityLog& m_display;
    const settings::Settings& m_settings;
    std::atomic<int> m_count{0};
};

}  // namespace korvale::http
