#include "platform/httpserver/router.h"

#include <algorithm>

namespace korvale::httpserver {

Router::Rule Router::pathIs(QString path) {
    return [path = std::move(path)](const Request& request) {
        return request.path.compare(path, Qt::CaseInsensitive) == 0;
    };
}

Router::Rule Router::pathStartsWith(QString prefix) {
    return [prefix = std::move(prefix)](const Request& request) {
        return request.path.startsWith(prefix, Qt::CaseInsensitive);
    };
}

Router::Rule Router::anyPath() {
    return [](const Request&) { return true; };
}

void Router::add(std::initializer_list<HttpMethod> methods, Rule rule, Handler handler,
                 qint64 bodyLimit) {
    m_routes.push_back(
        Route{std::vector<HttpMethod>(methods), std::move(rule), std::move(handler), bodyLimit});
}

const Router::Route* Router::routeFor(const Request& request) const {
    for (const Route& route : m_routes) {
        if (std::find(route.methods.begin(), route.methods.end(), request.method()) !=
                route.methods.end() &&
            route.rule(request)) {
            return &route;
        }
    }
    return nullptr;
}

qint64 Router::bodyLimitFor(const Request& request) const {
    const Route* route = routeFor(request);
    return route ? route->bodyLimit : 0;
}

Answer Router::handleRequest(const Request& request, HttpConnection& connection) {
    if (m_preRouting) {
        if (std::optional<Answer> answer = m_preRouting(request, connection)) {
            return std::move(*answer);
        }
    }
    if (const Route* route = routeFor(request)) {
        return route->handler(request, connection);
    }
    return ServeDocument{};
}

}  // namespace korvale::httpserver
