#pragma once

#include "platform/tls/certificateinfo.h"

#include <QString>

#include <memory>

struct ssl_ctx_st;

namespace korvale::tls {

// The server side of TLS: a certificate (with its chain) and its private key read from PEM
// files, and the protocol choices every connection shares:
// - TLS 1.2 and 1.3 only;
// - the "intermediate" cipher list of current public guidance: for TLS 1.2 ECDHE (then DHE with
//   the 2048-bit FFDHE group) key exchange with AES-GCM or ChaCha20-Poly1305, no CBC, no RSA key
//   exchange; for TLS 1.3 its three standard suites; groups X25519, P-256, P-384;
// - the client's cipher preference (every suite on the list is strong, and a phone without AES
//   instructions picks ChaCha20);
// - session resumption by tickets (and a server-side session cache for TLS 1.2 session ids);
// - ALPN "http/1.1", the only protocol spoken; a client asking only for others gets none;
// - no renegotiation, no compression.
// Connections take a reference on the underlying SSL_CTX, so a context replaced by a reload
// lives on until the last connection made with it is gone.
class ServerContext {
public:
    // Reads the pair; null, with `error` saying why, when either file cannot be read or the key
    // does not belong to the certificate. `previous` (may be null) hands its ticket keys on, so
    // the sessions clients hold still resume after a reload.
    static std::shared_ptr<ServerContext> load(const QString& certificateFile,
                                               const QString& keyFile, QString* error,
                                               const ServerContext* previous = nullptr);
    ~ServerContext();
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;

    ssl_ctx_st* handle() const { return m_context; }
    const CertificateInfo& certificate() const { return m_certificate; }

private:
    explicit ServerContext(ssl_ctx_st* context) : m_context(context) {}

    ssl_ctx_st* m_context;
    CertificateInfo m_certificate;
};

// The most recent OpenSSL error of this thread as text (and the queue emptied); `fallback` when
// there is none.
QString takeOpenSslError(const QString& fallback = {});

// Whether the kernel offers kernel TLS (the "tls" upper-layer protocol is available).
bool kernelTlsAvailable();

}  // namespace korvale::tls
