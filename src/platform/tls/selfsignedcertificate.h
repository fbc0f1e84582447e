#pragma once

#include "platform/tls/certificateinfo.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>

namespace korvale::tls {

// What a self-signed certificate is made for.
struct CertificateRequest {
    QString commonName;         // the subject's CN (the first host name)
    QStringList hostNames;      // DNS subject alternative names
    QList<QHostAddress> addresses;  // IP subject alternative names
    int validDays = 397;        // what browsers accept for a server certificate at most
};

// Makes an ECDSA P-256 key and a self-signed certificate (SHA-256) for `request`, usable as a
// TLS server certificate, and writes both in PEM: the key owner-only (mode 0600), each file
// replaced as one step. False with `error` when something fails (nothing is left half written).
bool makeSelfSignedCertificate(const CertificateRequest& request, const QString& certificateFile,
                               const QString& keyFile, CertificateInfo* info, QString* error);

}  // namespace korvale::tls
