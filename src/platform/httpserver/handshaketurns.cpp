/*
 * Queues sockets that have a TLS handshake step to take, and runs those steps from a zero-interval
 * timer. Each run spends at most limits::kHandshakeTurnNs, and the timer runs only while the queue
 * is not empty.
 */
#include "platform/httpserver/handshaketurns.h"

#include "platform/httpserver/httplimits.h"
#include "platform/httpserver/streamsocket.h"

#include <QElapsedTimer>

namespace korvale::httpserver {

HandshakeTurns::HandshakeTurns(QObject* parent) : QObject(parent) {
    // Fires once each pass of the loop, after its sockets, while handshakes wait.
    m_turn.setInterval(0);
    connect(&m_turn, &QTimer::timeout, this, &HandshakeTurns::takeTurns);
}

void HandshakeTurns::queue(StreamSocket* socket) {
    m_waiting.emplace_back(socket);
    // Starting the timer only when it is idle means a new socket does not delay the pending turn.
    if (!m_turn.isActive()) {
        m_turn.start();
    }
}

void HandshakeTurns::takeTurns() {
    QElapsedTimer spent;
    spent.start();
    // The budget is checked before each step, so a step already running is never cut short and may
    // overrun the budget.
    while (!m_waiting.empty() && spent.nsecsElapsed() < limits::kHandshakeTurnNs) {
        const QPointer<StreamSocket> next = m_waiting.front();
        m_waiting.pop_front();
        // The QPointer is null when the socket was deleted while it waited, and such an entry is
        // simply dropped.
        if (next) {
            next->takeHandshakeTurn();
        }
    }
    if (m_waiting.empty()) {
        m_turn.stop();
    }
}

}  // namespace korvale::httpserver
