#pragma once

#include "platform/httpserver/httphandler.h"

#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace korvale::httpserver {

// A table of routes: (methods, path rule) -> handler, tried in the order they were added, with
// a pre-routing step in front (logging, authentication, gates) that sees every request and its
// resolved document and may answer it first. A request no route takes gets ServeDocument. A
// route may declare the largest body it takes, for the pre-routing step to hold requests to
// before any byte of their body is read.
class Router : public HttpHandler {
public:
    using Handler = std::function<Answer(const Request&, HttpConnection&)>;
    using Rule = std::function<bool(const Request&)>;
    using PreRouting = std::function<std::optional<Answer>(const Request&, HttpConnection&)>;

    // The decoded path equals `path`, letter case ignored.
    static Rule pathIs(QString path);
    // The decoded path starts with `prefix`, letter case ignored.
    static Rule pathStartsWith(QString prefix);
    static Rule anyPath();

    // `bodyLimit`: the largest body the route takes, in bytes; 0 declares none.
    void add(std::initializer_list<HttpMethod> methods, Rule rule, Handler handler,
             qint64 bodyLimit = 0);
    void setPreRouting(PreRouting step) { m_preRouting = std::move(step); }

    // The body limit of the route that takes `request`; 0 when it declares none (or no route
    // takes it).
    qint64 bodyLimitFor(const Request& request) const;

    Answer handleRequest(const Request& request, HttpConnection& connection) override;

private:
    struct Route {
        std::vector<HttpMethod> methods;
        Rule rule;
        Handler handler;
        qint64 bodyLimit = 0;
    };
    const Route* routeFor(const Request& request) const;

    std::vector<Route> m_routes;
    PreRouting m_preRouting;
};

}  // namespace korvale::httpserver
