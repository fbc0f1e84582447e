#pragma once

#include "platform/httpserver/httphandler.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace korvale::httpserver {

// What a route that takes a request body takes.
struct BodyOptions {
    // The largest body, in bytes: a request announcing more is answered kTooLargeStatus before
    // any byte of its body is read. 0: the router's general limit holds (setGeneralBodyLimit).
    qint64 limit = 0;
    // A body up to this size is held in memory, while the room the server shares among such
    // bodies lasts; 0 keeps the server's usual size.
    qint64 inMemory = 0;
    // The body goes to a file whatever its size: for a body that is only to be stored as a
    // file, which is then moved into place (Body::saveAs) instead of written out of memory.
    bool toFile = false;
    // Runs once the head is in, before any byte of the body is read: may send the body on
    // elsewhere (AcceptBody::continued) and hand it to another handler.
    std::function<void(const Request&, AcceptBody&)> atHead = nullptr;
};

// A table of routes: (methods, path rule) -> handler, tried in the order they were added, with
// a pre-routing step in front (logging, authentication, gates) that sees every request and its
// resolved document and may answer it first. A request no route takes gets ServeDocument.
// A body route (POST, PUT, PATCH) gets the whole body: the router holds the request to the
// route's limit, or to the general one, before any byte of the body is read.
class Router : public HttpHandler {
public:
    using Handler = std::function<Answer(const Request&, HttpConnection&)>;
    using BodyHandler = std::function<Answer(const Request&, Body&, HttpConnection&)>;
    using Rule = std::function<bool(const Request&)>;
    using PreRouting = std::function<std::optional<Answer>(const Request&, HttpConnection&)>;

    // The answer to a body above its route's own limit.
    static inline const QByteArray kTooLargeStatus = "413 Content Too Large";
    static inline const QByteArray kTooLargeText = "Request body too large";

    // The decoded path equals `path`, letter case ignored.
    static Rule pathIs(QString path);
    // The decoded path starts with `prefix`, letter case ignored.
    static Rule pathStartsWith(QString prefix);
    static Rule anyPath();

    void add(std::initializer_list<HttpMethod> methods, Rule rule, Handler handler);
    // A route that takes the request body and answers once it is whole.
    void addBody(std::initializer_list<HttpMethod> methods, Rule rule, BodyHandler handler,
                 BodyOptions options = {});
    void post(const QString& path, BodyHandler handler, BodyOptions options = {});
    void post(Rule rule, BodyHandler handler, BodyOptions options = {});

    // A body (POST, PUT, PATCH) above `limit` whose route declares no limit of its own, or that
    // no route takes, gets `refusal`'s answer before any byte of it is read. 0: no limit.
    void setGeneralBodyLimit(qint64 limit, std::function<Answer(const Request&)> refusal);
    void setPreRouting(PreRouting step) { m_preRouting = std::move(step); }

    Answer handleRequest(const Request& request, HttpConnection& connection) override;

private:
    struct Route {
        std::vector<HttpMethod> methods;
        Rule rule;
        Handler handler;
        BodyHandler bodyHandler;
        BodyOptions body;
    };
    const Route* routeFor(const Request& request) const;
    // The refusal of a body over its limit; nothing when it is within.
    std::optional<Answer> checkBodyLimit(const Request& request, const Route* route) const;

    std::vector<Route> m_routes;
    PreRouting m_preRouting;
    qint64 m_generalBodyLimit = 0;
    std::function<Answer(const Request&)> m_generalRefusal;
};

}  // namespace korvale::httpserver
