/*
 * Builds a certificate request from the machine's host name, "localhost", every interface address
 * and the names given on the command line. tls::makeSelfSignedCertificate then writes the
 * certificate and key to the settings' default file names, and a summary is printed. Names are
 * lowercased and deduplicated case-insensitively; addresses are deduplicated after their scope is
 * removed.
 */
#include "app/certificatecommand.h"

#include "platform/tls/selfsignedcertificate.h"
#include "settings/settings.h"

#include <QHostInfo>
#include <QNetworkInterface>
#include <QRegularExpression>

namespace korvale::app {

namespace {

// Letters, digits and hyphens in dot-separated labels; a leading "*." for a wildcard.
bool isHostName(const QString& name) {
    static const QRegularExpression kHostName(QStringLiteral(
        R"(^(\*\.)?[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$)"));
    // Each label has 1 to 63 characters and starts and ends with a letter or digit: "my-host.lan"
    // and "*.lan" pass, while "-host" and "a_b" fail.
    return name.size() <= 253 && kHostName.match(name).hasMatch();
}

}  // namespace

int runMakeCertificateCommand(const QString& baseDir, const QStringList& names, QTextStream& out,
                              QTextStream& err) {
    tls::CertificateRequest request;
    const QString hostName = QHostInfo::localHostName().toLower();
    request.commonName = hostName.isEmpty() ? QStringLiteral("localhost") : hostName;
    const auto addName = [&request](const QString& name) {
        if (!request.hostNames.contains(name, Qt::CaseInsensitive)) {
            request.hostNames.append(name);
        }
    };
    const auto addAddress = [&request](const QHostAddress& address) {
        if (!request.addresses.contains(address)) {
            request.addresses.append(address);
        }
    };
    // The lowercased host name is the common name even when it lacks host-name form, but it is
    // listed among the names only when it has that form.
    if (isHostName(hostName)) {
        addName(hostName);
    }
    addName(QStringLiteral("localhost"));
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        QHostAddress plain = address;
        // Dropping the scope id makes "fe80::1%eth0" and "fe80::1%eth1" one address.
        plain.setScopeId({});
        addAddress(plain);
    }
    for (const QString& name : names) {
        QHostAddress address;
        if (address.setAddress(name)) {
            addAddress(address);
        } else if (isHostName(name)) {
            addName(name.toLower());
        } else {
            err << "korvale: '" << name << "' is neither a host name nor an address" << Qt::endl;
            // The first bad name ends the command before any file is written.
            return 2;
        }
    }

    const settings::Settings settings(baseDir);
    const QString certificateFile = settings.defaultText(settings::Setting::TlsCertificateFile);
    const QString keyFile = settings.defaultText(settings::Setting::TlsKeyFile);
    tls::CertificateInfo info;
    QString why;
    if (!tls::makeSelfSignedCertificate(request, certificateFile, keyFile, &info, &why)) {
        err << "korvale: the certificate was not made: " << why << Qt::endl;
        return 1;
    }
    QStringList covered = request.hostNames;
    for (const QHostAddress& address : request.addresses) {
        covered.append(address.toString());
    }
    out << "Certificate: " << certificateFile << Qt::endl
        << "Key (owner-only): " << keyFile << Qt::endl
        << "For: " << covered.join(QStringLiteral(", ")) << Qt::endl
        << "SHA-256 fingerprint: " << info.fingerprint << Qt::endl
        << "Expires: " << info.notAfter.toString(QStringLiteral("yyyy-MM-dd hh:mm")) << " UTC"
        << Qt::endl
        << "Serve it with: korvale --https-port 9443" << Qt::endl;
    return 0;
}

}  // namespace korvale::app
