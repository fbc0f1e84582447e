/*
 * Builds the server SSL_CTX shared by connections, and turns OpenSSL's error queue into messages.
 * load applies the protocol choices before reading the certificate chain and key. It then checks
 * that the two belong together and may take over a previous context's ticket keys. A ServerContext
 * owns its SSL_CTX, frees it on destruction and carries the certificate's description for display.
 */
#include "platform/tls/tlscontext.h"

#include <QFile>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstring>

namespace korvale::tls {

namespace {

constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:P-256:P-384";

// TLS 1.2 session ids are looked up in this context only.
constexpr unsigned char kSessionIdContext[] = "korvale";

// The ticket keys: name, HMAC secret and AES key, as OpenSSL hands them out and takes them.
constexpr int kTicketKeysBytes = 80;

// sizeof counts the terminating zero, hence the "- 1" where the name is compared.
constexpr unsigned char kHttp11[] = "http/1.1";

int selectAlpn(SSL*, const unsigned char** out, unsigned char* outLength, const unsigned char* in,
               unsigned int inLength, void*) {
    // The client's list: length-prefixed names.
    for (unsigned int at = 0; at < inLength;) {
        const unsigned int length = in[at];
        // A name that runs past the end of the list stops the scan instead of being read beyond
        // it.
        if (at + 1 + length > inLength) {
            break;
        }
        if (length == sizeof kHttp11 - 1 && std::memcmp(in + at + 1, kHttp11, length) == 0) {
            *out = in + at + 1;
            *outLength = static_cast<unsigned char>(length);
            return SSL_TLSEXT_ERR_OK;
        }
        at += 1 + length;
    }
    // NOACK lets the handshake go on without ALPN instead of failing it.
    return SSL_TLSEXT_ERR_NOACK;
}

}  // namespace

QString takeOpenSslError(const QString& fallback) {
    unsigned long code = 0;
    unsigned long last = 0;
    // This drains the whole queue and keeps only the newest code, so no older error carries into a
    // later call.
    while ((code = ERR_get_error()) != 0) {
        last = code;
    }
    if (last == 0) {
        return fallback;
    }
    char text[256];
    ERR_error_string_n(last, text, sizeof text);
    const char* reason = ERR_reason_error_string(last);
    // The bare reason reads better; the full error text is used when OpenSSL has no reason for
    // that code.
    return QString::fromUtf8(reason ? reason : text);
}

bool kernelTlsAvailable() {
    QFile ulps(QStringLiteral("/proc/sys/net/ipv4/tcp_available_ulp"));
    if (ulps.open(QIODevice::ReadOnly) && ulps.readAll().simplified().split(' ').contains("tls")) {
        return true;
    }
    // Without "tls" in the ULP list, a loaded tls module still counts as available.
    return QFile::exists(QStringLiteral("/sys/module/tls"));
}

std::shared_ptr<ServerContext> ServerContext::load(const QString& certificateFile,
                                                   const QString& keyFile, QString* error,
                                                   const ServerContext* previous) {
    ERR_clear_error();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) {
        *error = takeOpenSslError(QStringLiteral("TLS cannot be set up"));
        return nullptr;
    }
    // The context is owned from here on, so every later null return frees it through the
    // destructor.
    std::shared_ptr<ServerContext> made(new ServerContext(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION);
    // Client-started renegotiation is off by default; this refuses the server-started kind too.
    SSL_CTX_set_options(context,
                        SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_ENABLE_KTLS);
    // These modes let a write return after sending part of the data, and let it be retried from a
    // different buffer address. Released buffers free the memory of idle connections.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE |
                                  SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_set_cipher_list(context, kTls12Ciphers) != 1 ||
        SSL_CTX_set_ciphersuites(context, kTls13Suites) != 1 ||
        SSL_CTX_set1_groups_list(context, kGroups) != 1) {
        *error = takeOpenSslError(QStringLiteral("the cipher list is not supported"));
        return nullptr;
    }
    // Records are read with as much as the socket holds in one call, not header and body apart.
    SSL_CTX_set_read_ahead(context, 1);
    // OpenSSL chooses the DH parameters used by the DHE suites on the list.
    SSL_CTX_set_dh_auto(context, 1);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_SERVER);
    // The "- 1" leaves out the string's terminating zero.
    SSL_CTX_set_session_id_context(context, kSessionIdContext, sizeof kSessionIdContext - 1);
    SSL_CTX_set_alpn_select_cb(context, selectAlpn, nullptr);

    const QByteArray certificatePath = QFile::encodeName(certificateFile);
    const QByteArray keyPath = QFile::encodeName(keyFile);
    if (SSL_CTX_use_certificate_chain_file(context, certificatePath.constData()) != 1) {
        *error = QStringLiteral("cannot use the certificate file %1: %2")
                     .arg(certificateFile, takeOpenSslError(QStringLiteral("unreadable")));
        return nullptr;
    }
    // Using the key compares it with the certificate already.
    const bool keyUsed =
        SSL_CTX_use_PrivateKey_file(context, keyPath.constData(), SSL_FILETYPE_PEM) == 1;
    // A key that loads but differs from the certificate fails with this reason, so it gets its own
    // message instead of "unreadable".
    const bool mismatch = !keyUsed && ERR_GET_REASON(ERR_peek_last_error()) ==
                                          X509_R_KEY_VALUES_MISMATCH;
    if (!keyUsed && !mismatch) {
        *error = QStringLiteral("cannot use the key file %1: %2")
                     .arg(keyFile, takeOpenSslError(QStringLiteral("unreadable")));
        return nullptr;
    }
    if (mismatch || SSL_CTX_check_private_key(context) != 1) {
        *error = QStringLiteral("the key in %1 does not belong to the certificate in %2")
                     .arg(keyFile, certificateFile);
        // The queue is emptied here because takeOpenSslError is not called on this path.
        ERR_clear_error();
        return nullptr;
    }
    if (previous) {
        // Copying the ticket keys lets tickets issued before the reload still decrypt. The buffer
        // is wiped even when reading them fails.
        unsigned char keys[kTicketKeysBytes];
        if (SSL_CTX_get_tlsext_ticket_keys(previous->handle(), keys, sizeof keys) == 1) {
            SSL_CTX_set_tlsext_ticket_keys(context, keys, sizeof keys);
        }
        OPENSSL_cleanse(keys, sizeof keys);
    }
    // The leaf certificate, the first one in the chain file.
    made->m_certificate = describeCertificate(SSL_CTX_get0_certificate(context));
    return made;
}

ServerContext::~ServerContext() {
    SSL_CTX_free(m_context);
}

}  // namespace korvale::tls
