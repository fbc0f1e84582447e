// Submission to a real SMTP server on loopback: STARTTLS, certificate checks, log-in, the
// message as it arrives, and every way the exchange can fail.
#include "mail/smtpsender.h"
#include "mail/mailmessage.h"
#include "smtptestserver.h"
#include "support/ports.h"
#include "support/waits.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <thread>

using namespace korvale::mail;

namespace {

// Recipient of every job, checked against the envelope recipients the server records.
const QString kRecipient = QStringLiteral("bob@example.test");

// One TestCertificates set is made for the whole suite and shared by all its tests; SetUp stops
// each test early if making it failed.
class SmtpSender : public ::testing::Test {
protected:
    static void SetUpTestSuite() { certificates = new TestCertificates; }
    static void TearDownTestSuite() {
        delete certificates;
        certificates = nullptr;
    }
    // The ASSERT ends the test before any exchange, so a failed openssl run is not reported as an
    // SMTP failure.
    void SetUp() override { ASSERT_TRUE(certificates->ok()); }

    // Builds a complete job for the loopback server: the message is composed from a MailMessage
    // with the given body lines, and the host, account, password, sender and CA file match the
    // test server and the suite's CA. Tests then change single fields to provoke one failure at a
    // time.
    static SmtpJob job(quint16 port, const QStringList& lines) {
        MailMessage m;
        m.from = SmtpTestServer::kUser;
        m.to = kRecipient;
        m.subject = QStringLiteral("Korvale: new files");
        m.bodyLines = lines;
        m.date = QDateTime::currentDateTime();
        m.messageIdDomain = QStringLiteral("example.test");
        SmtpJob j;
        j.host = QStringLiteral("127.0.0.1");
        // The port travels as text, which lets the failure cases make it non-numeric or out of
        // range.
        j.port = QString::number(port);
        j.account = SmtpTestServer::kUser;
        j.password = SmtpTestServer::kPassword;
        j.caFile = certificates->caFile();
        j.sender = SmtpTestServer::kUser;
        j.recipient = kRecipient;
        j.message = composeMessage(m);
        return j;
    }

    // Static so the static suite hooks and job() share one instance; it is null outside the suite.
    static inline TestCertificates* certificates = nullptr;
};

}  // namespace

// Runs the whole exchange three times: with both mechanisms offered (empty) and forced to PLAIN
// and to LOGIN. Each time the server must have seen TLS and must record the envelope, subject and
// body lines unchanged, including trailing blanks, an empty line and lines starting with a dot.
TEST_F(SmtpSender, MessageArrivesOverTlsWithEitherMechanism) {
    // A line of one dot would end the message early if it were not doubled on the wire.
    const QStringList lines = {QStringLiteral("First line "), QStringLiteral("."),
                               QStringLiteral(".hidden "), QString(), QStringLiteral("last  ")};
    for (const QString& mechanism : {QString(), QStringLiteral("PLAIN"), QStringLiteral("LOGIN")}) {
        // Only onlyMechanism is set; STARTTLS and the trusted certificate keep their Options
        // defaults.
        SmtpTestServer server(*certificates, {.onlyMechanism = mechanism});
        ASSERT_TRUE(server.start());
        const auto failure = sendMail(job(server.port(), lines));
        // failure is empty on success; otherwise its kind and message are printed so an unexpected
        // failure explains itself.
        ASSERT_FALSE(failure) << failure->kind.toStdString() << ": "
                              << failure->message.toStdString();
        // The server writes its record asynchronously in another process, so the test waits for it
        // instead of reading at once.
        ASSERT_TRUE(server.waitForMessages(1));
        const QJsonObject m = server.messages().constFirst();
        EXPECT_TRUE(m.value(QStringLiteral("tls")).toBool());
        // With both mechanisms offered the client's choice is not fixed, so the mechanism is
        // checked only when forced.
        if (!mechanism.isEmpty()) {
            EXPECT_EQ(m.value(QStringLiteral("mechanism")).toString(), mechanism);
        }
        EXPECT_EQ(m.value(QStringLiteral("mail_from")).toString(), SmtpTestServer::kUser);
        EXPECT_EQ(m.value(QStringLiteral("rcpt_tos")).toArray(), QJsonArray{kRecipient});
        EXPECT_EQ(m.value(QStringLiteral("subject")).toString(),
                  QStringLiteral("Korvale: new files"));
        EXPECT_EQ(bodyLines(m), lines);
    }
}

// Checks that a subject and body with letters beyond ASCII, including a character outside the
// Basic Multilingual Plane, arrive decoded unchanged, and that an empty sender reaches the server
// as the null reverse path "<>".
TEST_F(SmtpSender, TextBeyondAsciiAndAnEmptyReversePath) {
    SmtpTestServer server(*certificates, {});
    ASSERT_TRUE(server.start());
    MailMessage m;
    m.to = kRecipient;
    m.subject = QStringLiteral("Neue Dateien f\u00fcr dich \U0001F4F7");
    m.bodyLines = {QStringLiteral("Fotos: b\u00e4r.jpg (12 bytes)  "), QStringLiteral("Ende ")};
    m.date = QDateTime::currentDateTime();
    m.messageIdDomain = QStringLiteral("localhost");
    // job() only supplies the connection settings here; the port and message are replaced below.
    SmtpJob j = job(0, {});
    j.port = QString::number(server.port());
    j.sender.clear();
    j.message = composeMessage(m);
    const auto failure = sendMail(j);
    ASSERT_FALSE(failure) << failure->message.toStdString();
    ASSERT_TRUE(server.waitForMessages(1));
    const QJsonObject got = server.messages().constFirst();
    EXPECT_EQ(got.value(QStringLiteral("mail_from")).toString(), QStringLiteral("<>"));
    EXPECT_EQ(got.value(QStringLiteral("subject")).toString(), m.subject);
    EXPECT_EQ(bodyLines(got), m.bodyLines);
}

// Each case breaks one setting or server behaviour and expects a failure of the named kind with a
// non-empty message that does not contain the password, and no message stored on the server.
TEST_F(SmtpSender, FailuresAreReportedAndSendNothing) {
    struct Case {
        const char* label;
        SmtpTestServer::Options server;
        // Null when the server options alone cause the failure.
        std::function<void(SmtpJob&)> change;
        const char* kind;
    };
    const Case cases[] = {
        {"wrong password",
         {},
         [](SmtpJob& j) { j.password = QStringLiteral("wrong"); },
         "LoginError"},
        {"unknown user",
         {},
         [](SmtpJob& j) { j.account = QStringLiteral("nobody"); },
         "LoginError"},
        {"certificate from an unknown CA", {.strangerCertificate = true}, nullptr, "TlsError"},
        {"only the system's roots", {}, [](SmtpJob& j) { j.caFile.clear(); }, "TlsError"},
        {"no STARTTLS offered", {.startTls = false}, nullptr, "TlsError"},
        {"CA file missing",
         {},
         [](SmtpJob& j) { j.caFile += QStringLiteral(".none"); },
         "TlsError"},
        {"port not a number",
         {},
         [](SmtpJob& j) { j.port += QStringLiteral("x"); },
         "SettingsError"},
        {"port out of range",
         {},
         [](SmtpJob& j) { j.port = QStringLiteral("70000"); },
         "SettingsError"},
        {"empty host", {}, [](SmtpJob& j) { j.host.clear(); }, "ConnectError"},
    };
    for (const Case& c : cases) {
        // A fresh server per case, so no message stored in one case can affect another's check.
        SmtpTestServer server(*certificates, c.server);
        ASSERT_TRUE(server.start()) << c.label;
        SmtpJob j = job(server.port(), {QStringLiteral("body")});
        if (c.change) {
            c.change(j);
        }
        const auto failure = sendMail(j);
        ASSERT_TRUE(failure) << c.label;
        EXPECT_EQ(failure->kind.toStdString(), c.kind)
            << c.label << ": " << failure->message.toStdString();
        EXPECT_FALSE(failure->message.isEmpty()) << c.label;
        EXPECT_FALSE(failure->message.contains(SmtpTestServer::kPassword)) << c.label;
        // Read right after sendMail returns, with no wait.
        EXPECT_TRUE(server.messages().isEmpty()) << c.label;
    }
}

// A port from freeTestPort with no server started on it; 0 would mean no port was found.
TEST_F(SmtpSender, NothingListeningIsAConnectionError) {
    const quint16 port = freeTestPort();
    ASSERT_NE(port, 0);
    const auto failure = sendMail(job(port, {QStringLiteral("body")}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, QStringLiteral("ConnectError")) << failure->message.toStdString();
}

// The silent server accepts the connection and never answers, so only sendMail's own time limit
// can end the exchange.
TEST_F(SmtpSender, ASilentServerRunsIntoTheTimeLimit) {
    SmtpTestServer server(*certificates, {.silent = true});
    ASSERT_TRUE(server.start());
    const auto failure = sendMail(job(server.port(), {QStringLiteral("body")}));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, QStringLiteral("TimeoutError")) << failure->message.toStdString();
}

// A second thread sets the flag only after the server has accepted the connection, so cancelling
// is tested during the exchange and not before connecting. The silent server keeps the exchange
// from ending any other way.
TEST_F(SmtpSender, AnExchangeCanBeCancelled) {
    SmtpTestServer server(*certificates, {.silent = true});
    ASSERT_TRUE(server.start());
    std::atomic_bool cancelled{false};
    // Cancelled once the exchange is under way: the server has the connection.
    std::thread canceller([&cancelled, &server] {
        EXPECT_TRUE(waitUntil([&server] { return server.connectionsAccepted() > 0; },
                              "the server to accept the connection"));
        cancelled = true;
    });
    const auto failure = sendMail(job(server.port(), {QStringLiteral("body")}), &cancelled);
    // Joined before any ASSERT can return, so the thread never outlives the cancelled flag and
    // server it refers to.
    canceller.join();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, QStringLiteral("CancelledError")) << failure->message.toStdString();
}
