#pragma once

#include <QString>

#include <atomic>

namespace korvale::shell {
class ActivityDisplay;
class Settings;
}  // namespace korvale::shell

namespace korvale::httpserver {
struct Request;
}

namespace korvale::http {

// The line every method handler writes first, and the request-header dump after it.
class RequestLog {
public:
    RequestLog(shell::ActivityDisplay& display, const shell::Settings& settings);

    // Counts the request and displays "[time peer] count: version METHOD path".
    void logRequest(const httpserver::Request& request);
    // "HDRn) line" for each request header line while "Display Header" is on; the values of
    // credentials and cookies are masked.
    void displayRequestHeader(const httpserver::Request& request);

    int requestCount() const { return m_count.load(); }

    // A header line as the dump shows it.
    static QString maskedHeaderLine(const QByteArray& line);

private:
    shell::ActivityDisplay& m_display;
    const shell::Settings& m_settings;
    std::atomic<int> m_count{0};
};

}  // namespace korvale::http
