#include "smtptestserver.h"

#include "support/ports.h"
#include "support/waits.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>

#include <signal.h>

namespace {

// Output channels are merged and never read. Success needs a normal exit with code 0 within 30 s,
// so a missing openssl binary or a hang counts as failure.
bool runOpenssl(const QStringList& arguments) {
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(QStringLiteral("openssl"), arguments);
    return openssl.waitForFinished(30000) && openssl.exitStatus() == QProcess::NormalExit &&
           openssl.exitCode() == 0;
}

// Key options shared by both kinds of certificate: a new EC key on the P-256 curve, written
// without a passphrase (-nodes) so openssl runs without prompting.
const QStringList kEcKey = {
    QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
    QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};

}  // namespace

// The order matters because each server certificate is signed with its CA's key and certificate,
// which must already exist. && stops at the first failing step and leaves m_ok false.
TestCertificates::TestCertificates() {
    m_ok = makeCa(QStringLiteral("ca")) &&
           makeServer(QStringLiteral("ca"), QStringLiteral("server")) &&
           makeCa(QStringLiteral("stranger-ca")) &&
           makeServer(QStringLiteral("stranger-ca"), QStringLiteral("stranger"));
}

// stranger selects the certificate signed by the second CA, which is never given to the client.
QString TestCertificates::serverCertificate(bool stranger) const {
    return m_dir.filePath(stranger ? QStringLiteral("stranger.pem") : QStringLiteral("server.pem"));
}

QString TestCertificates::serverKey(bool stranger) const {
    return m_dir.filePath(stranger ? QStringLiteral("stranger.key") : QStringLiteral("server.key"));
}

// Writes a self-signed name.pem with its key name.key, valid for 2 days and marked as a CA allowed
// to sign certificates.
bool TestCertificates::makeCa(const QString& name) {
    return runOpenssl(
        QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + kEcKey +
        QStringList{QStringLiteral("-keyout"), m_dir.filePath(name + ".key"),
                    QStringLiteral("-out"), m_dir.filePath(name + ".pem"), QStringLiteral("-days"),
                    QStringLiteral("2"), QStringLiteral("-subj"), "/CN=Korvale test " + name,
                    QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                    QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
}

bool TestCertificates::makeServer(const QString& ca, const QString& name) {
    const QString extensions = m_dir.filePath(name + ".ext");
    QFile file(extensions);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    file.write(
        "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
        "extendedKeyUsage=serverAuth\n");
    // Closed before openssl reads the file, so its content is flushed.
    file.close();
    return runOpenssl(QStringList{QStringLiteral("req")} + kEcKey +
                      QStringList{QStringLiteral("-keyout"), m_dir.filePath(name + ".key"),
                                  QStringLiteral("-out"), m_dir.filePath(name + ".csr"),
                                  QStringLiteral("-subj"), QStringLiteral("/CN=localhost")}) &&
           runOpenssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                       m_dir.filePath(name + ".csr"), QStringLiteral("-CA"),
                       m_dir.filePath(ca + ".pem"), QStringLiteral("-CAkey"),
                       m_dir.filePath(ca + ".key"), QStringLiteral("-CAcreateserial"),
                       QStringLiteral("-out"), m_dir.filePath(name + ".pem"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-extfile"),
                       extensions});
}

// m_out is a new temporary directory per server, so records from different servers never mix.
SmtpTestServer::SmtpTestServer(const TestCertificates& certificates, Options options)
    : m_certificates(certificates), m_options(std::move(options)) {
    // The server's complaints (refused handshakes and log-ins) are kept out of the test output.
    m_process.setStandardErrorFile(m_out.filePath(QStringLiteral("server.log")));
}

// Asks the process to end, and kills it if it has not exited within 5 s.
SmtpTestServer::~SmtpTestServer() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
}

// Picks a free port and passes it to the script, with one flag for each Options field that differs
// from its default. It then reads stdout in steps of up to 100 ms for up to 15 s. It returns false
// if the process stops or the deadline passes without READY.
bool SmtpTestServer::start() {
    m_port = freeTestPort();
    QStringList arguments{QStringLiteral(KORVALE_SMTP_SERVER_SCRIPT),
                          QStringLiteral("--port"),
                          QString::number(m_port),
                          QStringLiteral("--out"),
                          m_out.path(),
                          QStringLiteral("--user"),
                          kUser,
                          QStringLiteral("--password"),
                          kPassword,
                          QStringLiteral("--cert"),
                          m_certificates.serverCertificate(m_options.strangerCertificate),
                          QStringLiteral("--key"),
                          m_certificates.serverKey(m_options.strangerCertificate)};
    if (!m_options.startTls) {
        arguments << QStringLiteral("--no-starttls");
    }
    if (!m_options.onlyMechanism.isEmpty()) {
        arguments << QStringLiteral("--only-mechanism") << m_options.onlyMechanism;
    }
    if (m_options.holdMessages) {
        arguments << QStringLiteral("--hold");
    }
    if (m_options.silent) {
        arguments << QStringLiteral("--silent");
    }
    m_process.start(QStringLiteral(KORVALE_SMTP_PYTHON), arguments);
    if (!m_process.waitForStarted(5000)) {
        return false;
    }
    QByteArray output;
    QDeadlineTimer deadline(15000);
    // Output accumulates across reads because READY may arrive split over two reads.
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        m_process.waitForReadyRead(100);
        output += m_process.readAllStandardOutput();
        if (output.contains("READY")) {
            return true;
        }
    }
    return false;
}

// Record files are sorted by the number before the first dot, so "10.json" comes after "9.json"
// rather than after "1.json" as text order would put it. Files that cannot be opened are skipped.
QList<QJsonObject> SmtpTestServer::messages() const {
    QList<QJsonObject> found;
    const QDir dir(m_out.path());
    QStringList names = dir.entryList({QStringLiteral("*.json")}, QDir::Files);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.section(QLatin1Char('.'), 0, 0).toInt() <
               b.section(QLatin1Char('.'), 0, 0).toInt();
    });
    for (const QString& name : names) {
        QFile file(dir.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            found.append(QJsonDocument::fromJson(file.readAll()).object());
        }
    }
    return found;
}

// Polls messages() every 20 ms until at least count records exist or timeoutMs passes.
bool SmtpTestServer::waitForMessages(int count, int timeoutMs) const {
    return waitUntil([this, count] { return messages().size() >= count; },
                     std::to_string(count) + " messages", std::chrono::milliseconds(timeoutMs),
                     std::chrono::milliseconds(20));
}

// The script signals a held message by creating the file "held" in the output directory.
bool SmtpTestServer::waitForHeldMessage(int timeoutMs) const {
    const QString held = m_out.filePath(QStringLiteral("held"));
    return waitUntil([&held] { return QFile::exists(held); }, "a message to be held",
                     std::chrono::milliseconds(timeoutMs), std::chrono::milliseconds(20));
}

// The release travels as SIGUSR1 to the server process.
void SmtpTestServer::releaseMessages() {
    ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR1);
}

// Counts the connection-* marker files, one per accepted connection.
int SmtpTestServer::connectionsAccepted() const {
    return static_cast<int>(
        QDir(m_out.path()).entryList({QStringLiteral("connection-*")}, QDir::Files).size());
}

// Drops one final line break (CR LF or LF), turns CR LF into LF and splits at LF. For example,
// "a\r\n\r\nb\r\n" becomes "a\r\n\r\nb", then "a\n\nb", then ["a", "", "b"]. An empty body gives
// one empty line.
QStringList bodyLines(const QJsonObject& message) {
    QString body = message.value(QStringLiteral("body")).toString();
    if (body.endsWith(QStringLiteral("\r\n"))) {
        body.chop(2);
    } else if (body.endsWith(QLatin1Char('\n'))) {
        body.chop(1);
    }
    // The decoded body may come with LF line ends only.
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return body.split(QLatin1Char('\n'));
}
