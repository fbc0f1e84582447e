#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <optional>

namespace korvale::mail {

// Reaching the server: the TCP connection, the greeting, STARTTLS and the TLS handshake.
inline constexpr std::chrono::seconds kConnectTimeout{10};
// The whole exchange, from the first connection attempt to the server's last reply.
inline constexpr std::chrono::seconds kTotalTimeout{60};

// One message for one recipient, with everything needed to submit it: a plain value, so it can
// be handed to a worker thread.
struct SmtpJob {
    QString host;
    QString port;  // as typed; must be a decimal number from 1 to 65535
    QString account;
    QString password;
    QString caFile;  // an extra CA certificate file (PEM) trusted beside the system's roots
    QString sender;  // the envelope's reverse path; empty sends "<>"
    QString recipient;
    QByteArray message;  // the complete message, CR LF lines (see composeMessage)
};

// Why a message was not submitted: a short kind ("LoginError", "TlsError", ...) and a message
// for the operator. Neither ever holds the password.
struct SmtpFailure {
    QString kind;
    QString message;
};

// Submits the message: connects to host:port, requires STARTTLS and a server certificate that
// the system's roots (or the extra CA) vouch for, logs in with PLAIN or LOGIN, whichever the
// server offers, and sends one message. Blocks for up to kTotalTimeout: call it on a worker
// thread. Setting `cancelled` makes it give up within about a second. Nothing on success.
std::optional<SmtpFailure> sendMail(const SmtpJob& job,
                                    const std::atomic_bool* cancelled = nullptr);

}  // namespace korvale::mail
