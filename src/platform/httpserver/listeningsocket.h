#pragma once

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace korvale::httpserver {

// The listening socket, on all IPv4 addresses. Accepted sockets are handed on as bare
// descriptors, so each connection makes its own socket object. When accept() fails for want of
// descriptors or memory, accepting pauses and acceptError() tells so: the pending connection
// keeps the socket readable, and without the pause the loop would wake for it again at once.
// (QTcpServer keeps the first error its socket engine ever saw, so once an accept has found the
// backlog empty it takes every later failure for that and never pauses.)
class ListeningSocket : public QObject {
    Q_OBJECT
public:
    explicit ListeningSocket(QObject* parent = nullptr);
    ~ListeningSocket() override;

    void setListenBacklogSize(int size) { m_backlog = size; }
    // False with errorString() (and addressInUse()) set when the port cannot be taken.
    bool listen(quint16 port);
    bool isListening() const { return m_descriptor >= 0; }
    quint16 serverPort() const;
    void close();
    bool addressInUse() const { return m_addressInUse; }
    QString errorString() const { return m_error; }

    void pauseAccepting();
    void resumeAccepting();

Q_SIGNALS:
    void accepted(qintptr descriptor);
    void acceptError();

private:
    void acceptPending();
    void fail(int error);

    int m_descriptor = -1;
    int m_backlog = 128;
    QSocketNotifier* m_notifier = nullptr;
    QString m_error;
    bool m_addressInUse = false;
};

}  // namespace korvale::httpserver
