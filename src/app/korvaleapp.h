#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace korvale::shell {
class WebServForm;
}
namespace korvale::http {
class RequestHandlers;
}

namespace korvale::app {

// Puts the program together: the main window's logic, the request handlers on its server,
// and the accounts and library behind them.
class KorvaleApp : public QObject {
    Q_OBJECT
public:
    explicit KorvaleApp(const QString& baseDir, QObject* parent = nullptr);
    ~KorvaleApp() override;

    shell::WebServForm& form() { return *m_form; }
    http::RequestHandlers& handlers() { return *m_handlers; }

    // First show of the main window: configuration, log, banner, server start.
    void start();
    // The operator closes the main window.
    void close();

private:
    std::unique_ptr<shell::WebServForm> m_form;
    std::unique_ptr<http::RequestHandlers> m_handlers;
};

}  // namespace korvale::app
