/*
 * Routes each request through an optional pre-routing step, a body-size check made on the
 * announced Content-Length, then the first route whose methods and path rule match. Routes live in
 * a vector in the order add() or addBody() put them; a plain route carries a Handler, a body route
 * a BodyHandler with BodyOptions. A plain route's handler answers at once; a body route is
 * answered with an AcceptBody, so that the body is read before its handler runs. A request no
 * route takes gets ServeDocument.
 */
#include "platform/httpserver/router.h"

#include <algorithm>

namespace korvale::httpserver {

namespace {

bool takesBody(HttpMethod method) {
    return method == HttpMethod::Post || method == HttpMethod::Put || method == HttpMethod::Patch;
}

}  // namespace

Router::Rule Router::pathIs(QString path) {
    // The path is captured by value; "/Upload" matches a rule made from "/upload".
    return [path = std::move(path)](const Request& request) {
        return request.path.compare(path, Qt::CaseInsensitive) == 0;
    };
}

Router::Rule Router::pathStartsWith(QString prefix) {
    return [prefix = std::move(prefix)](const Request& request) {
        // A plain prefix test: "/api" matches "/API/items" and also "/apiary".
        return request.path.startsWith(prefix, Qt::CaseInsensitive);
    };
}

Router::Rule Router::anyPath() {
    return [](const Request&) { return true; };
}

void Router::add(std::initializer_list<HttpMethod> methods, Rule rule, Handler handler) {
    // The empty BodyHandler marks a plain route; handleRequest chooses by whether bodyHandler is
    // set.
    m_routes.push_back(
        Route{std::vector<HttpMethod>(methods), std::move(rule), std::move(handler), {}, {}});
}

void Router::addBody(std::initializer_list<HttpMethod> methods, Rule rule, BodyHandler handler,
                     BodyOptions options) {
    m_routes.push_back(
        Route{std::vector<HttpMethod>(methods), std::move(rule), {}, std::move(handler), options});
}

void Router::post(const QString& path, BodyHandler handler, BodyOptions options) {
    addBody({HttpMethod::Post}, pathIs(path), std::move(handler), options);
}

void Router::post(Rule rule, BodyHandler handler, BodyOptions options) {
    addBody({HttpMethod::Post}, std::move(rule), std::move(handler), options);
}

void Router::setGeneralBodyLimit(qint64 limit, std::function<Answer(const Request&)> refusal) {
    m_generalBodyLimit = limit;
    m_generalRefusal = std::move(refusal);
}

const Router::Route* Router::routeFor(const Request& request) const {
    // The first match wins, so a broad rule such as anyPath() added early hides every route added
    // after it.
    for (const Route& route : m_routes) {
        if (std::find(route.methods.begin(), route.methods.end(), request.method()) !=
                route.methods.end() &&
            route.rule(request)) {
            return &route;
        }
    }
    return nullptr;
}

// Decided on the announced length, before anything of the body is read or stored.
std::optional<Answer> Router::checkBodyLimit(const Request& request, const Route* route) const {
    if (!takesBody(request.method())) {
        return std::nullopt;
    }
    const qint64 length = request.head.contentLength;
    // Only a body route's own limit counts; a plain route that takes POST falls under the general
    // limit. For example, an own limit of 1048576 with 2097152 announced gives 413; own 0, a
    // general limit of 10485760 and 20971520 announced gives the refusal.
    const qint64 own = route && route->bodyHandler ? route->body.limit : 0;
    if (own > 0) {
        if (length > own) {
            return TextAnswer{kTooLargeStatus, "text/plain; charset=utf-8", {}, kTooLargeText};
        }
    } else if (m_generalBodyLimit > 0 && length > m_generalBodyLimit) {
        // Without a refusal callback the answer is a bare 403.
        return m_generalRefusal ? m_generalRefusal(request) : Answer(StatusAnswer{403});
    }
    return std::nullopt;
}

Answer Router::handleRequest(const Request& request, HttpConnection& connection) {
    if (m_preRouting) {
        // Pre-routing sees each request before any route or limit, and its answer replaces both.
        if (std::optional<Answer> answer = m_preRouting(request, connection)) {
            return std::move(*answer);
        }
    }
    const Route* route = routeFor(request);
    // Checked before the null route test, so a body no route takes is still held to the general
    // limit.
    if (std::optional<Answer> refusal = checkBodyLimit(request, route)) {
        return std::move(*refusal);
    }
    if (!route) {
        return ServeDocument{};
    }
    if (route->bodyHandler) {
        // The route's storage options travel with the handler; atHead may change them before any
        // body byte is read.
        AcceptBody accept{route->bodyHandler, route->body.inMemory, route->body.toFile};
        if (route->body.atHead) {
            route->body.atHead(request, accept);
        }
        return accept;
    }
    return route->handler(request, connection);
}

}  // namespace korvale::httpserver
