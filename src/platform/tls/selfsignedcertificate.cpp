/*
 * Makes a P-256 key and a self-signed server certificate for a request, then writes both as PEM
 * files. The OpenSSL objects are held in unique_ptrs with their free functions, so every early
 * return releases them. The steps are chained with &&, so the first failure skips the rest, and
 * the error is then read from the queue that was cleared at the start. The files are written only
 * once both PEM texts exist.
 */
#include "platform/tls/selfsignedcertificate.h"

#include "platform/inifile/atomicfile.h"
#include "platform/tls/tlscontext.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>

namespace korvale::tls {

namespace {

// A deleter that calls the OpenSSL free function given as its template argument, for use with
// unique_ptr.
template <auto Free>
struct Freer {
    template <typename T>
    void operator()(T* p) const {
        Free(p);
    }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using CertificatePtr = std::unique_ptr<X509, Freer<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Freer<BIO_free>>;

// The subject alternative names: "DNS:name,...,IP:address,...".
QByteArray alternativeNames(const CertificateRequest& request) {
    QStringList names;
    for (const QString& host : request.hostNames) {
        names.append(QStringLiteral("DNS:") + host);
    }
    for (const QHostAddress& address : request.addresses) {
        names.append(QStringLiteral("IP:") + address.toString());
    }
    return names.join(u',').toUtf8();
}

bool addExtension(X509* certificate, int id, const QByteArray& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both subject and issuer here, which self-signing needs; "hash" for the
    // subject key identifier reads the certificate's public key, so the key must already be set.
    X509V3_set_ctx(&context, certificate, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, id, value.constData());
    if (!extension) {
        return false;
    }
    const bool added = X509_add_ext(certificate, extension, -1) == 1;
    // X509_add_ext stores its own copy of the extension, so this one is freed either way.
    X509_EXTENSION_free(extension);
    return added;
}

// Returns a writer's output as bytes from a memory BIO. The result is empty when the BIO cannot be
// made or the writer does not return 1, and the caller treats empty as failure.
QByteArray pem(const std::function<int(BIO*)>& write) {
    BioPtr out(BIO_new(BIO_s_mem()));
    if (!out || write(out.get()) != 1) {
        return {};
    }
    char* data = nullptr;
    const long length = BIO_get_mem_data(out.get(), &data);
    // The bytes are copied into the QByteArray before the BIO is freed on return.
    return QByteArray(data, length);
}

}  // namespace

bool makeSelfSignedCertificate(const CertificateRequest& request, const QString& certificateFile,
                               const QString& keyFile, CertificateInfo* info, QString* error) {
    ERR_clear_error();
    KeyPtr key(EVP_EC_gen("P-256"));
    CertificatePtr certificate(X509_new());
    if (!key || !certificate) {
        *error = takeOpenSslError(QStringLiteral("cannot make a key"));
        return false;
    }
    X509* c = certificate.get();
    unsigned char serial[16];
    BIGNUM* number = nullptr;
    if (RAND_bytes(serial, sizeof serial) == 1) {
        // Clearing the top bit of the first, most significant byte keeps the DER integer positive.
        serial[0] &= 0x7f;  // a positive serial number
        number = BN_bin2bn(serial, sizeof serial, nullptr);
    }
    // Version value 2 means X.509 v3, which extensions need. notBefore is set one hour back, so a
    // client whose clock is slightly behind still accepts the certificate.
    bool made = number && BN_to_ASN1_INTEGER(number, X509_get_serialNumber(c)) &&
                X509_set_version(c, 2) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(c), -3600) &&
                X509_gmtime_adj(X509_getm_notAfter(c), 86400L * request.validDays) &&
                X509_set_pubkey(c, key.get()) == 1;
    // BN_free accepts null, so this also runs when RAND_bytes failed.
    BN_free(number);
    const QByteArray commonName = request.commonName.toUtf8();
    X509_NAME* name = X509_get_subject_name(c);
    // The issuer is set after the CN is added, so it equals the subject. Signing comes last
    // because the signature covers everything set before it.
    made = made &&
           X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(commonName.constData()),
                                      -1, -1, 0) == 1 &&
           X509_set_issuer_name(c, name) == 1 &&
           addExtension(c, NID_subject_alt_name, alternativeNames(request)) &&
           addExtension(c, NID_basic_constraints, "critical,CA:FALSE") &&
           addExtension(c, NID_ext_key_usage, "serverAuth") &&
           addExtension(c, NID_subject_key_identifier, "hash") &&
           X509_sign(c, key.get(), EVP_sha256()) > 0;
    if (!made) {
        *error = takeOpenSslError(QStringLiteral("cannot make the certificate"));
        return false;
    }
    const QByteArray keyPem = pem([&](BIO* out) {
        return PEM_write_bio_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    const QByteArray certificatePem = pem([&](BIO* out) { return PEM_write_bio_X509(out, c); });
    if (keyPem.isEmpty() || certificatePem.isEmpty()) {
        *error = takeOpenSslError(QStringLiteral("cannot write the certificate"));
        return false;
    }
    // The key file is written first, with owner-only access; `error` is handed to each write for
    // its own message.
    if (!inifile::writeFileAtomically(keyFile, keyPem, true, error) ||
        !inifile::writeFileAtomically(certificateFile, certificatePem, false, error)) {
        return false;
    }
    *info = describeCertificate(c);
    return true;
}

}  // namespace korvale::tls
