#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// Certificates made with openssl at test time: a CA the program is told to trust with a server
// certificate it signed for 127.0.0.1, and a second CA nobody trusts, with its own server
// certificate.
class TestCertificates {
public:
    TestCertificates();
    bool ok() const { return m_ok; }
    QString caFile() const { return m_dir.filePath(QStringLiteral("ca.pem")); }
    QString serverCertificate(bool stranger) const;
    QString serverKey(bool stranger) const;

private:
    bool makeCa(const QString& name);
    bool makeServer(const QString& ca, const QString& name);
    QTemporaryDir m_dir;
    bool m_ok = false;
};

// The real SMTP server of tests/mail/smtp_test_server.py (aiosmtpd) on a free loopback port:
// STARTTLS required, AUTH PLAIN and LOGIN checked against kUser and kPassword; each accepted
// message is kept as a JSON record (envelope, mechanism, raw text, decoded subject and body).
class SmtpTestServer {
public:
    static inline const QString kUser = QStringLiteral("mailer@example.test");
    static inline const QString kPassword = QStringLiteral("Smtp-Pw-7Q2x9");

    struct Options {
        bool startTls = true;
        bool strangerCertificate = false;  // a certificate from the CA nobody trusts
        QString onlyMechanism{};           // "PLAIN" or "LOGIN"; empty offers both
        bool holdMessages = false;         // leaves messages unanswered until releaseMessages()
        bool silent = false;               // accepts connections and never answers
    };

    SmtpTestServer(const TestCertificates& certificates, Options options);
    ~SmtpTestServer();

    // Starts the server and waits until it listens.
    bool start();
    quint16 port() const { return m_port; }

    // The messages accepted so far, in the order they came.
    QList<QJsonObject> messages() const;
    // Waits until `count` messages have come.
    bool waitForMessages(int count, int timeoutMs = 20000) const;
    // With holdMessages: waits until a message is held unanswered.
    bool waitForHeldMessage(int timeoutMs = 20000) const;
    // With holdMessages: answers the held messages and every one after them.
    void releaseMessages();
    // With silent: how many connections it has accepted so far.
    int connectionsAccepted() const;

private:
    const TestCertificates& m_certificates;
    Options m_options;
    QTemporaryDir m_out;
    QProcess m_process;
    quint16 m_port = 0;
};

// The body lines of a message as the recipient reads them (split at CR LF, the last break adding
// no line).
QStringList bodyLines(const QJsonObject& message);
