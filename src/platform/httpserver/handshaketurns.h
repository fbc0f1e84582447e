#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <deque>

namespace korvale::httpserver {

class StreamSocket;

// TLS handshakes take their turns after the loop has served its other sockets. A handshake
// step costs a signature and a key exchange; a thousand clients greeting at once would
// otherwise be served one after another within one pass of the loop while a small GET on
// another connection waits for them all. Here each pass runs handshake steps for a few
// milliseconds at most, and the sockets that are ready meanwhile are served in between.
class HandshakeTurns : public QObject {
    Q_OBJECT
public:
    explicit HandshakeTurns(QObject* parent = nullptr);

    // `socket` has a handshake step to take: it runs in a later turn.
    void queue(StreamSocket* socket);

private:
    void takeTurns();

    std::deque<QPointer<StreamSocket>> m_waiting;
    QTimer m_turn;
};

}  // namespace korvale::httpserver
