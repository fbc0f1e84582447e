#pragma once

#include "platform/httpserver/body.h"
#include "platform/httpserver/document.h"
#include "platform/httpserver/handshaketurns.h"
#include "platform/httpserver/httpserver.h"
#include "platform/httpserver/listeningsocket.h"
#include "platform/httpserver/smallfilecache.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <vector>

namespace korvale::httpserver {

using StartError = HttpServer::StartError;

class HttpServer::Private {
public:
    explicit Private(HttpServer* q);

    // The monotonic clock all connections share, in milliseconds.
    qint64 nowMs() const { return clock.elapsed(); }
    // Wakes connections paused by the bandwidth limit at `atMs`.
    void scheduleResume(qint64 atMs);
    void connectionClosed(HttpConnection* connection);
    // Runs the handler of `connection`'s complete body on a later turn of the event loop, one
    // body a turn. A handler takes a millisecond or more (parsing a form, writing a chunk);
    // when many uploads end at once, the small requests of other clients are answered between
    // them rather than after all of them.
    void handleBodyInTurn(HttpConnection* connection);
    void handleNextBody();

    void accept(qintptr descriptor, bool encrypted);
    // A listener on `port` handing its connections to accept(); null with `error` filled.
    ListeningSocket* listen(quint16 port, bool encrypted, StartError* error);
    // Whether one more connection from `address` fits the limits, after closing a connection
    // that never sent a byte when the table is full; tells when it does not.
    bool admits(const QString& address);
    // Closes the oldest connection that has not sent a byte yet; false when there is none.
    bool closeOldestSilent(int limit);
    void acceptFailed(ListeningSocket* failed);
    // Emits limitNotice(text) unless one of `kind` went out within the last minute.
    void notice(int kind, const QString& text);
    int connectionLimit() const;
    void sweep();
    void resumePaused();

    HttpServer* q;
    HttpHandler* handler = nullptr;
    HttpHandler fallbackHandler;
    HttpServerSettings settings;
    // Counts the settings given: a connection copies them again only when they changed.
    quint64 settingsGeneration = 0;
    DocumentRules documentRules;
    ListeningSocket* listener = nullptr;
    ListeningSocket* tlsListener = nullptr;
    std::shared_ptr<tls::ServerContext> tlsContext;
    std::vector<HttpConnection*> connections;
    QElapsedTimer clock;
    // The memory the bodies of all connections share.
    std::shared_ptr<BodyMemory> bodyMemory = std::make_shared<BodyMemory>();
    QTimer sweepTimer;
    QTimer resumeTimer;
    qint64 resumeAt = -1;
    // Open connections by client address.
    QHash<QString, int> perAddress;
    int refusedSinceNotice = 0;
    qint64 lastNoticeMs[3] = {-1, -1, -1};
    QTimer acceptTimer;
    int acceptBackoffMs = 0;
    std::deque<QPointer<HttpConnection>> waitingBodies;
    QTimer bodyTurnTimer;
    HandshakeTurns handshakeTurns;
    SmallFileCache fileCache;
};

}  // namespace korvale::httpserver
