#include "korvaleapp.h"

#include "httpserver.h"
#include "myhttpconnection.h"
#include "requesthandlers.h"
#include "webservform.h"

namespace korvale::app {

KorvaleApp::KorvaleApp(const QString& baseDir, QObject* parent)
    : QObject(parent),
      m_form(std::make_unique<shell::WebServForm>(baseDir)),
      m_handlers(std::make_unique<http::RequestHandlers>(m_form->display(), m_form->settings())) {
    httpserver::HttpServer& server = m_form->server();
    server.setHandler(m_handlers.get());
    server.setConnectionFactory(
        [](httpserver::HttpServer* s) { return new http::MyHttpConnection(s); });
}

KorvaleApp::~KorvaleApp() {
    m_form->server().stop();
    m_form->server().setHandler(nullptr);
}

void KorvaleApp::start() { m_form->FormShow(); }

void KorvaleApp::close() { m_form->FormClose(); }

}  // namespace korvale::app
