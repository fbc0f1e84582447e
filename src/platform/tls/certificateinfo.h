#pragma once

#include <QDateTime>
#include <QString>

using X509 = struct x509_st;

namespace korvale::tls {

// What the operator is shown of a certificate.
struct CertificateInfo {
    QString subject;      // "CN=example.org, O=..." (one line, RFC 2253 order)
    QString fingerprint;  // SHA-256 of the DER form, "AB:CD:..." in upper case
    QDateTime notAfter;   // UTC

    bool isNull() const { return fingerprint.isEmpty(); }
    // Whole days from `now` to the expiry; negative once expired.
    qint64 daysLeft(const QDateTime& now) const;
    // "subject, SHA-256 fingerprint, expires yyyy-MM-dd hh:mm UTC" for the display.
    QString summary() const;
};

CertificateInfo describeCertificate(X509* certificate);

}  // namespace korvale::tls
