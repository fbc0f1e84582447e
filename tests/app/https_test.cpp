// HTTPS end to end: the program with a certificate from a test CA made here with openssl,
// driven with curl (trusting that CA), openssl s_client and raw sockets.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <algorithm>

#include <csignal>
#include <cstring>

namespace {

// Users table laid out for the program: tab-separated columns under a header row, one admin
// account and one ordinary account, "anna", whose log-in and upload folder the tests below use.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

// Lower case because get() lower-cases the whole head before tests search it; 31536000 seconds is
// 365 × 86400, one year.
const QString kStrictTransport = QStringLiteral("strict-transport-security: max-age=31536000");

// Result of one run of an outside tool; exitCode stays -1 when the tool did not end normally.
struct ToolRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a tool to the end, feeding it `input` on standard input.
ToolRun run(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, arguments);
    // Closing the write channel after the input lets a tool that reads standard input, such as
    // openssl s_client, see its end instead of waiting for more.
    p.write(input);
    p.closeWriteChannel();
    // Waits at most 30 seconds; the output and error streams are read only after this, in one
    // piece each.
    p.waitForFinished(30000);
    // A crashed tool reports -1 rather than whatever exitCode() holds.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardOutput(), p.readAllStandardError()};
}

ToolRun openssl(const QStringList& arguments, const QByteArray& input = {}) {
    // Every use passes its whole openssl subcommand line in `arguments`.
    return run(QStringLiteral("openssl"), arguments, input);
}

QByteArray sha256(const QByteArray& bytes) {
    // Hex text, so two results compare as plain byte arrays.
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

// Hashes the file by streaming it through QCryptographicHash, so the 256 MiB upload is never held
// in memory at once.
QByteArray fileSha256(const QString& name) {
    QFile file(name);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Empty on an unopenable or unreadable file; callers check for empty so that two failures
    // cannot compare equal.
    if (!file.open(QIODevice::ReadOnly) || !hash.addData(&file)) {
        return {};
    }
    return hash.result().toHex();
}

// A test CA and server certificates it signs, made with the openssl tool in `dir`.
class TestCa {
public:
    explicit TestCa(const QString& dir) : m_dir(dir) {
        // Makes a self-signed P-256 CA with an unencrypted key, valid 30 days, at once and
        // synchronously in the constructor; m_made keeps whether openssl exited with 0, and the
        // fixture asserts on it before anything else.
        m_made = openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                          QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                          QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes"),
                          QStringLiteral("-keyout"), file(QStringLiteral("ca.key")),
                          QStringLiteral("-out"), caFile(), QStringLiteral("-days"),
                          QStringLiteral("30"), QStringLiteral("-subj"),
                          QStringLiteral("/CN=Korvale Test CA")})
                     .exitCode == 0;
    }

    // True only when the CA certificate and key were made.
    bool made() const { return m_made; }
    QString caFile() const { return file(QStringLiteral("ca.pem")); }
    // Every file of this CA lives directly in m_dir.
    QString file(const QString& name) const { return m_dir + u'/' + name; }

    // A key "<name>.key" and a certificate "<name>.pem" for localhost and 127.0.0.1, valid
    // for `days` days; false when openssl fails.
    bool issue(const QString& name, const QString& commonName, int days) const {
        const QString ext = file(name + QStringLiteral(".ext"));
        writeFile(ext,
                  "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                  "extendedKeyUsage=serverAuth\n");
        // Two steps, a new key with a request, then the CA signs the request; && skips signing
        // once the first step fails. -CAcreateserial keeps a serial file beside the CA, so
        // repeated issues in one directory go on working.
        return openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                        QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                        QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                        file(name + QStringLiteral(".key")), QStringLiteral("-out"),
                        file(name + QStringLiteral(".csr")), QStringLiteral("-subj"),
                        QStringLiteral("/CN=") + commonName})
                       .exitCode == 0 &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        file(name + QStringLiteral(".csr")), QStringLiteral("-CA"), caFile(),
                        QStringLiteral("-CAkey"), file(QStringLiteral("ca.key")),
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-days"),
                        QString::number(days), QStringLiteral("-extfile"), ext,
                        QStringLiteral("-out"), file(name + QStringLiteral(".pem"))})
                       .exitCode == 0;
    }

    // "AB:CD:..." as openssl gives it for the certificate in `pemFile`.
    static QString fingerprint(const QString& pemFile) {
        // Only standard output is kept; a failed run gives empty text.
        const QByteArray out = openssl({QStringLiteral("x509"), QStringLiteral("-noout"),
                                        QStringLiteral("-fingerprint"), QStringLiteral("-sha256"),
                                        QStringLiteral("-in"), pemFile})
                                   .out;
        // Keeps what follows the first '=' and trims the line end, for instance "sha256
        // Fingerprint=AB:CD\n" gives "AB:CD"; with no '=' indexOf gives -1 and the whole output is
        // kept.
        return QString::fromLatin1(out.mid(out.indexOf('=') + 1).trimmed());
    }

private:
    // Directory for every key, request, certificate and extension file.
    QString m_dir;
    // Set once by the constructor.
    bool m_made = false;
};

// Each test gets a fresh temporary PKI directory, a new server certificate and a laid-out program
// with HTTPS arguments set but not yet started.
class Https : public ::testing::Test {
protected:
    // Runs before every test, so no test sees another's certificates or files.
    void SetUp() override {
        ASSERT_TRUE(ca.made());
        // Valid for two days only; this is why the first test expects the start lines to warn that
        // the certificate expires in 1 days.
        ASSERT_TRUE(ca.issue(QStringLiteral("server"), QStringLiteral("localhost"), 2));
        ASSERT_TRUE(k.layOut(kUsers));
        // Removes the bandwidth limit, so the multi-megabyte transfers below finish quickly.
        k.removeBandwidthLimit();
        // The HTTPS port is picked before the start, because it goes into the arguments.
        httpsPort = KorvaleProcess::freePort();
        k.setArguments({QStringLiteral("--https-port"), QString::number(httpsPort),
                        QStringLiteral("--tls-cert"), ca.file(QStringLiteral("server.pem")),
                        QStringLiteral("--tls-key"), ca.file(QStringLiteral("server.key"))});
    }

    void startHttps() {
        // Waits for the certificate line before going on; on failure the program's lines so far go
        // into the message.
        ASSERT_TRUE(k.start(QStringLiteral("Certificate: "))) << k.lines().join(u'\n').toStdString();
        // Later curl calls go to the HTTPS port and trust the test CA; talkHttps(0, {}) is used
        // below to go back to plain HTTP.
        k.talkHttps(httpsPort, ca.caFile());
    }

    // Path of a file under the served root in the program's base directory.
    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // The answer's head lines, in lower case, and its body, from one curl run.
    struct Answer {
        // Status as curl prints it with -w; 0 when curl printed nothing that parses as a number.
        int status = 0;
        QString head;
        QByteArray body;
    };
    // One curl run: head lines to a file via -D, body to another via -o, and the status code alone
    // on standard output.
    Answer get(const QString& target, const QStringList& extra = {}) {
        const QString headFile = k.path(QStringLiteral("head.txt"));
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        // Removes the last call's body first, so a run that writes none reads back as empty rather
        // than as stale bytes.
        QFile::remove(bodyFile);
        QStringList args = {QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("-D"),
                            headFile, QStringLiteral("-o"), bodyFile, QStringLiteral("-w"),
                            QStringLiteral("%{http_code}")};
        args += extra;
        // Targets beginning with '/' get the "URL" prefix that k.curl works with; full URLs, as
        // for plain HTTP sent to the HTTPS port, go through unchanged.
        args.append(target.startsWith(u'/') ? QStringLiteral("URL") + target : target);
        const int status = k.curl(args).out.toInt();
        return {status, QString::fromUtf8(KorvaleProcess::readFile(headFile)).toLower(),
                KorvaleProcess::readFile(bodyFile)};
    }

    // openssl s_client to the HTTPS port with `options`, sending one HTTP/1.0 request.
    ToolRun handshake(const QStringList& options) {
        // -ign_eof keeps s_client connected after its input ends, so the server's answer to the
        // HTTP/1.0 request is printed before the connection closes; `options` are appended after
        // the fixed ones.
        return openssl(QStringList{QStringLiteral("s_client"), QStringLiteral("-connect"),
                                   QStringLiteral("127.0.0.1:%1").arg(httpsPort),
                                   QStringLiteral("-CAfile"), ca.caFile(),
                                   QStringLiteral("-ign_eof")} +
                           options,
                       "GET /small.txt HTTP/1.0\r\n\r\n");
    }

    // The subject line of the certificate the server presents now.
    QString servedSubject() {
        // A plain handshake with no options, whose s_client output holds the subject line.
        const QByteArray out = handshake({}).out;
        const auto m = QRegularExpression(QStringLiteral("subject=([^\n]*)"))
                           .match(QString::fromUtf8(out));
        // Empty when no subject line appears, for example when the handshake failed; it then
        // differs from any expected name.
        return m.hasMatch() ? m.captured(1).trimmed() : QString();
    }

    // Sends the signal to the running program, as SIGHUP for reloading the certificate.
    void signal(int number) { ::kill(static_cast<pid_t>(k.processId()), number); }

    // Declared before ca, so the temporary directory exists when ca is built from its path;
    // members are made in declaration order.
    QTemporaryDir pki;
    TestCa ca{pki.path()};
    // Built fresh for each test; the KorvaleProcess lines show that the log-in, ports and
    // certificate paths are set through it.
    KorvaleProcess k;
    // Set in SetUp before any test uses it.
    quint16 httpsPort = 0;
};

// End-to-end pass over HTTPS: the start lines, GET, HEAD and ranges, log-in, uploads, back to
// plain HTTP, then the settings kept after the stop.
TEST_F(Https, TheSiteOverTlsAnswersAsOverHttpWithStrictTransport) {
    startHttps();
    // The start lines: where, which certificate, and that it expires soon.
    const QString shown = k.lines().join(u'\n');
    EXPECT_TRUE(shown.contains(QStringLiteral("HTTPS is waiting for connections on port %1: "
                                              "https://")
                                   .arg(httpsPort)))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("Certificate: CN=localhost, SHA-256 fingerprint ") +
                               TestCa::fingerprint(ca.file(QStringLiteral("server.pem"))) +
                               QStringLiteral(", expires ")))
        << shown.toStdString();
    EXPECT_TRUE(shown.contains(QStringLiteral("**** The HTTPS certificate expires in 1 days")))
        << shown.toStdString();

    // 3 MiB and 77 bytes filled with a pattern, so a shifted or partly lost transfer changes the
    // hash.
    QByteArray large(3 * 1024 * 1024 + 77, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i) {
        // For example i = 1 gives 7919 >> 5 = 247, and i = 2 gives 494, kept as 238 in a char.
        large[i] = static_cast<char>((i * 7919) >> 5);
    }
    writeFile(root(QStringLiteral("small.txt")), "small file");
    writeFile(root(QStringLiteral("large.bin")), large);

    // GET, HEAD and ranges; every answer carries the HSTS line.
    Answer a = get(QStringLiteral("/small.txt"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "small file");
    EXPECT_TRUE(a.head.contains(kStrictTransport)) << a.head.toStdString();
    a = get(QStringLiteral("/large.bin"));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(sha256(a.body), sha256(large));
    // HEAD must give the full file length in Content-Length while sending no body.
    a = get(QStringLiteral("/large.bin"), {QStringLiteral("-I")});
    EXPECT_EQ(a.status, 200);
    EXPECT_TRUE(a.head.contains(QStringLiteral("content-length: %1").arg(large.size())));
    // (curl writes the head where the body would go.)
    EXPECT_FALSE(a.body.contains(large.left(64)));
    // Both ends are inclusive, so 1,000,000 to 2,999,999 is 2,000,000 bytes, matching mid(1000000,
    // 2000000).
    a = get(QStringLiteral("/large.bin"), {QStringLiteral("-r"), QStringLiteral("1000000-2999999")});
    EXPECT_EQ(a.status, 206);
    EXPECT_EQ(a.body, large.mid(1000000, 2000000));
    a = get(QStringLiteral("/nothing-here.txt"));
    EXPECT_EQ(a.status, 404);
    EXPECT_TRUE(a.head.contains(kStrictTransport));

    // Log-in and the gate on a user's originals.
    const QString sid = k.login("anna", "sunny");
    ASSERT_FALSE(sid.isEmpty());
    writeFile(root(QStringLiteral("anna/orig/note.png")), "anna's");
    // Without a session id the user's originals answer 401.
    EXPECT_EQ(get(QStringLiteral("/anna/orig/note.png")).status, 401);
    // The session id and user name in the query let the same file through.
    a = get(QStringLiteral("/anna/orig/note.png?sid=%1&uname=anna").arg(sid));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "anna's");

    // A chunked upload in two pieces, and a binary upload of 256 MiB checked by its hash.
    const QByteArray piece = large.left(100000);
    // Two JSON chunks of 100,000 bytes each, both giving a filesize of 200,000 for the whole file;
    // each answer is expected to be the same part text.
    for (int number = 0; number < 2; ++number) {
        const QString bodyFile = k.path(QStringLiteral("chunk.json"));
        writeFile(bodyFile, "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":" +
                                QByteArray::number(number) + ",\"sid\":\"" + sid.toLatin1() +
                                "\",\"filesize\":" + QByteArray::number(2 * piece.size()) +
                                ",\"filename\":\"two.bin\",\"data\":\"" + piece.toBase64() + "\"}");
        EXPECT_EQ(k.curl({QStringLiteral("-A"), QStringLiteral("browser"),
                          QStringLiteral("--data-binary"), QStringLiteral("@") + bodyFile,
                          QStringLiteral("URL/fileupload.kvl")})
                      .out,
                  "{\"part\":\"2\"}");
    }
    // The chunks are joined in order into one file under the user's originals.
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/two.bin"))), piece + piece);

    const QString source = k.path(QStringLiteral("upload.bin"));
    {
        // 256 MiB, far beyond the in-memory test file, written in pieces to disk.
        constexpr qint64 kUploadBytes = 256LL * 1024 * 1024;
        QFile out(source);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // Repeats the test file and cuts the last write short: 85 full copies of 3,145,805 bytes,
        // then 1,042,031 bytes, exactly 268,435,456 in all.
        for (qint64 written = 0; written < kUploadBytes; written += large.size()) {
            ASSERT_GT(out.write(large.constData(), std::min(large.size(), kUploadBytes - written)),
                      0);
        }
    }
    // --upload-file streams the file from disk; -X POST makes curl send it as a POST rather than
    // its default PUT.
    const auto binary = k.curl(
        {QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("-H"),
         QStringLiteral("Content-Type: application/binary"), QStringLiteral("-X"),
         QStringLiteral("POST"), QStringLiteral("--upload-file"), source,
         QStringLiteral("URL/cgi-bin/FileUpload/big.bin?upath=anna&sid=%1&uname=anna").arg(sid)});
    // On failure only the first 300 bytes of the answer go into the message.
    EXPECT_TRUE(binary.out.contains("File saved")) << binary.out.left(300).toStdString();
    const QByteArray sent = fileSha256(source);
    // Guards against both hashes being empty, which would compare equal.
    ASSERT_FALSE(sent.isEmpty());
    // The saved file is hashed on disk as well, so neither side is held in memory.
    EXPECT_EQ(fileSha256(root(QStringLiteral("anna/orig/big.bin"))), sent);

    // Plain HTTP goes on as before, without the HSTS line.
    k.talkHttps(0, {});
    a = get(QStringLiteral("/small.txt"));
    EXPECT_EQ(a.body, "small file");
    EXPECT_FALSE(a.head.contains(QStringLiteral("strict-transport-security")));

    // The command-line choices are kept.
    EXPECT_EQ(k.stop(), 0);
    // Read after the stop, when the program has written its settings back.
    const korvale::inifile::IniFile ini(k.path(QStringLiteral("Korvale.ini")));
    const QString config = QStringLiteral("Config");
    EXPECT_EQ(ini.readString(config, QStringLiteral("HttpsPort"), {}), QString::number(httpsPort));
    EXPECT_EQ(ini.readString(config, QStringLiteral("TlsCertificateFile"), {}),
              ca.file(QStringLiteral("server.pem")));
    EXPECT_EQ(ini.readString(config, QStringLiteral("TlsKeyFile"), {}),
              ca.file(QStringLiteral("server.key")));
}

// Protocol floor, session resumption with either version, and ALPN choosing HTTP/1.1 over h2.
TEST_F(Https, ProtocolVersionsResumptionAndAlpn) {
    startHttps();
    writeFile(root(QStringLiteral("small.txt")), "small file");
    // TLS 1.1 is refused even to a client willing to use it; 1.2 and 1.3 are taken.
    const ToolRun old = handshake({QStringLiteral("-tls1_1"), QStringLiteral("-cipher"),
                               QStringLiteral("DEFAULT@SECLEVEL=0")});
    // SECLEVEL=0 lets the client itself offer TLS 1.1, so a failure here comes from the server.
    EXPECT_NE(old.exitCode, 0);
    EXPECT_FALSE(old.out.contains("small file"));
    // Tells a server refusal apart from a client that could not offer TLS 1.1 at all.
    EXPECT_FALSE(old.err.contains("no protocols available")) << "the client refused by itself";

    // One session file, written again by each version's first handshake and read by its second.
    const QString session = k.path(QStringLiteral("session.pem"));
    for (const QString& version : {QStringLiteral("-tls1_2"), QStringLiteral("-tls1_3")}) {
        const ToolRun first = handshake({version, QStringLiteral("-sess_out"), session,
                                     QStringLiteral("-alpn"), QStringLiteral("h2,http/1.1")});
        EXPECT_EQ(first.exitCode, 0) << version.toStdString();
        EXPECT_TRUE(first.out.contains("small file")) << version.toStdString();
        EXPECT_TRUE(first.out.contains("Verify return code: 0 (ok)"));
        // The client offers h2 first; the server must still pick http/1.1.
        EXPECT_TRUE(first.out.contains("ALPN protocol: http/1.1")) << first.out.toStdString();
        EXPECT_TRUE(first.out.contains("New, TLSv1."));
        EXPECT_TRUE(first.out.contains("Compression: NONE"));
        // Resumes the session saved by the handshake just before it, with the same version.
        const ToolRun again = handshake({version, QStringLiteral("-sess_in"), session});
        EXPECT_TRUE(again.out.contains("Reused, TLSv1.")) << version.toStdString();
        EXPECT_TRUE(again.out.contains("small file"));
    }
}

// SIGHUP reload: a renewed pair is taken and a mismatched key or a missing certificate is refused.
TEST_F(Https, ARenewedCertificateServesAfterSighupAndABadOneDoesNot) {
    startHttps();
    writeFile(root(QStringLiteral("small.txt")), "small file");
    // s_client prints the subject with spaces around '='.
    EXPECT_EQ(servedSubject(), QStringLiteral("CN = localhost"));
    const QString session = k.path(QStringLiteral("session.pem"));
    // Saved before the renewal, to resume once the certificate has changed.
    ASSERT_EQ(handshake({QStringLiteral("-sess_out"), session}).exitCode, 0);

    // The renewed pair in place of the old one, as an ACME client renews.
    ASSERT_TRUE(ca.issue(QStringLiteral("renewed"), QStringLiteral("renewed.localhost"), 30));
    // QFile::copy does not overwrite an existing file, hence the removal first; a failed ASSERT
    // here returns only from the lambda, though the failure is still recorded.
    const auto replace = [&](const QString& from, const QString& to) {
        QFile::remove(ca.file(to));
        ASSERT_TRUE(QFile::copy(ca.file(from), ca.file(to)));
    };
    // The certificate and key are both replaced before the signal, so the reload sees a matching
    // pair.
    replace(QStringLiteral("renewed.pem"), QStringLiteral("server.pem"));
    replace(QStringLiteral("renewed.key"), QStringLiteral("server.key"));
    signal(SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Certificate loaded again: CN=renewed.localhost")))
        << k.lines().join(u'\n').toStdString();
    // New connections get the renewed certificate without a restart.
    EXPECT_EQ(servedSubject(), QStringLiteral("CN = renewed.localhost"));
    // Sessions from before the renewal still resume.
    EXPECT_TRUE(handshake({QStringLiteral("-sess_in"), session}).out.contains("Reused, "));

    // A key that does not match, then a missing file: the renewed pair keeps serving.
    replace(QStringLiteral("ca.key"), QStringLiteral("server.key"));
    // server.key now holds the CA's key, which does not match the renewed certificate.
    signal(SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("**** Certificate not reloaded, the old one still "
                                             "serves: the key in ")));
    // The renewed pair still serves after the refused reload.
    EXPECT_EQ(servedSubject(), QStringLiteral("CN = renewed.localhost"));
    // With server.pem gone, the next reload cannot read a certificate at all.
    QFile::remove(ca.file(QStringLiteral("server.pem")));
    signal(SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("serves: cannot use the certificate file ")));
    // Still the renewed pair after the second refused reload.
    EXPECT_EQ(servedSubject(), QStringLiteral("CN = renewed.localhost"));
}

// Start without a usable certificate, then HTTPS brought up later by SIGHUP.
TEST_F(Https, WithoutACertificatePlainHttpServesUntilSighupFindsOne) {
    // Not yet present when the program starts.
    const QString later = ca.file(QStringLiteral("later.pem"));
    k.setArguments({QStringLiteral("--https-port"), QString::number(httpsPort),
                    QStringLiteral("--tls-cert"), later, QStringLiteral("--tls-key"),
                    ca.file(QStringLiteral("server.key"))});
    // No wait for a certificate line here, since none is expected.
    ASSERT_TRUE(k.start());
    ASSERT_TRUE(k.waitForLine(QStringLiteral("**** HTTPS not started (plain HTTP only): cannot use "
                                             "the certificate file ") +
                              later));
    writeFile(root(QStringLiteral("small.txt")), "small file");
    EXPECT_EQ(get(QStringLiteral("/small.txt")).body, "small file");

    // The fixture's server certificate, matching server.key, now appears under the expected name.
    ASSERT_TRUE(QFile::copy(ca.file(QStringLiteral("server.pem")), later));
    signal(SIGHUP);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("HTTPS is waiting for connections on port %1")
                                  .arg(httpsPort)));
    // Only from here on does curl use HTTPS.
    k.talkHttps(httpsPort, ca.caFile());
    const Answer a = get(QStringLiteral("/small.txt"));
    EXPECT_EQ(a.body, "small file");
    EXPECT_TRUE(a.head.contains(kStrictTransport));
}

// Redirects from plain HTTP, and a plain request sent to the HTTPS port.
TEST_F(Https, RedirectToHttpsAndPlainHttpOnTheHttpsPort) {
    // Turns on the redirect of plain HTTP requests to HTTPS.
    k.setIni(QStringLiteral("Config"), QStringLiteral("RedirectHttpToHttps"), QStringLiteral("1"));
    startHttps();
    // Plain HTTP, whose requests are the ones redirected.
    k.talkHttps(0, {});
    // Extra curl arguments, the path asked for, and the expected Location.
    struct Case {
        QStringList extra;
        QString target;
        QString location;
    };
    // Every Location names the HTTPS port, whatever port the Host header gave.
    const QString port = QString::number(httpsPort);
    // The first case keeps the host and the exact query; the second keeps an IPv6 host in
    // brackets; the third and fourth, a host with a quote and an empty Host header, which curl
    // then leaves out, on an HTTP/1.0 POST, fall back to 127.0.0.1.
    const Case cases[] = {
        {{QStringLiteral("-H"), QStringLiteral("Host: example.org:%1").arg(k.port())},
         QStringLiteral("/a/b.html?x=1&y=%20"),
         QStringLiteral("https://example.org:") + port + QStringLiteral("/a/b.html?x=1&y=%20")},
        {{QStringLiteral("-H"), QStringLiteral("Host: [::1]:80")},
         QStringLiteral("/"),
         QStringLiteral("https://[::1]:") + port + QStringLiteral("/")},
        // No usable host: the address the client reached.
        {{QStringLiteral("-H"), QStringLiteral("Host: bad\"host")},
         QStringLiteral("/login.kvl"),
         QStringLiteral("https://127.0.0.1:") + port + QStringLiteral("/login.kvl")},
        {{QStringLiteral("--http1.0"), QStringLiteral("-H"), QStringLiteral("Host:"),
          QStringLiteral("-d"), QStringLiteral("username=anna")},
         QStringLiteral("/login.kvl"),
         QStringLiteral("https://127.0.0.1:") + port + QStringLiteral("/login.kvl")},
    };
    for (const Case& c : cases) {
        const Answer a = get(c.target, c.extra);
        // 308 for every case, GET and POST alike.
        EXPECT_EQ(a.status, 308) << c.target.toStdString();
        // Compared in lower case because the head has been lower-cased.
        EXPECT_TRUE(a.head.contains(QStringLiteral("location: ") + c.location.toLower()))
            << a.head.toStdString();
    }

    // HTTPS itself is not sent anywhere.
    writeFile(root(QStringLiteral("small.txt")), "small file");
    // Back to HTTPS for the same file: no redirect there.
    k.talkHttps(httpsPort, ca.caFile());
    EXPECT_EQ(get(QStringLiteral("/small.txt")).body, "small file");

    // Plain HTTP sent to the HTTPS port: a 400 in plain text that says so.
    const Answer plain = get(QStringLiteral("http://127.0.0.1:%1/small.txt").arg(httpsPort));
    EXPECT_EQ(plain.status, 400);
    EXPECT_TRUE(plain.head.contains(QStringLiteral("content-type: text/plain")));
    EXPECT_TRUE(plain.body.contains("HTTPS")) << plain.body.toStdString();
}

// Raw sockets with a stalled, a silent and a broken handshake, while curl keeps being served.
TEST_F(Https, StalledAndBrokenHandshakesAreCutWithoutHoldingOthers) {
    // Idle connections may stay a minute: only the deadline can close the handshakes below.
    k.setIni(QStringLiteral("Config"), QStringLiteral("KeepAliveTimeSec"), QStringLiteral("60"));
    // The same sixty seconds in the properties section as well.
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("KeepAliveTimeSecEdit_Text"),
             QStringLiteral("60"));
    // Set only around the start, so the started program gets the short deadline and later tests do
    // not.
    qputenv("KORVALE_HEAD_DEADLINE_MS", "1500");
    startHttps();
    qunsetenv("KORVALE_HEAD_DEADLINE_MS");
    writeFile(root(QStringLiteral("small.txt")), "small file");

    // Connects a raw socket to the HTTPS port, allowing five seconds.
    const auto connectRaw = [this](QTcpSocket& socket) {
        socket.connectToHost(QHostAddress::LocalHost, httpsPort);
        return socket.waitForConnected(5000);
    };
    // A client hello cut short, one that says nothing, and garbage in a handshake record.
    QTcpSocket stalled;
    QTcpSocket silent;
    QTcpSocket garbage;
    ASSERT_TRUE(connectRaw(stalled));
    ASSERT_TRUE(connectRaw(silent));
    ASSERT_TRUE(connectRaw(garbage));
    // A record head followed by fewer bytes than a full hello, so the server waits for more.
    stalled.write(QByteArray::fromHex("160301020001"));
    stalled.write(QByteArray(40, 'x'));
    stalled.flush();
    // Bytes that cannot be read as a valid handshake, to be refused at once.
    garbage.write(QByteArray::fromHex("16030100200100001c") + QByteArray(40, '\xff'));
    garbage.flush();

    // Others are served meanwhile.
    for (int i = 0; i < 3; ++i) {
        // Served while the three raw connections are still open.
        EXPECT_EQ(get(QStringLiteral("/small.txt")).body, "small file");
    }
    // Garbage is refused; the stalled and the silent are cut at the deadline.
    for (QTcpSocket* socket : {&garbage, &stalled, &silent}) {
        // Waits up to 15 seconds unless the server has already closed it; the garbage socket comes
        // first, as its close is expected soonest.
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            socket->waitForDisconnected(15000);
        }
        // A socket still connected here means the server never cut it.
        EXPECT_EQ(socket->state(), QAbstractSocket::UnconnectedState);
    }
    // After the cuts the server still answers.
    EXPECT_EQ(get(QStringLiteral("/small.txt")).body, "small file");
}

// The program's own --make-certificate command, then HTTPS started with no certificate arguments.
TEST(HttpsCertificate, MadeByTheProgramServesAtOnce) {
    KorvaleProcess k;
    // Runs the program once as a command: it must exit with 0 and leave both files in the base
    // directory.
    const auto made = KorvaleProcess::command(
        {QStringLiteral("--base"), k.base(), QStringLiteral("--make-certificate"),
         QStringLiteral("photos.example.org"), QStringLiteral("192.0.2.7")});
    ASSERT_EQ(made.exitCode, 0) << made.err.toStdString();
    const QString certificate = k.path(QStringLiteral("Korvale-certificate.pem"));
    const QString key = k.path(QStringLiteral("Korvale-key.pem"));
    // Every permission bit beyond read and write for the owner must be clear on the key.
    EXPECT_EQ(QFile::permissions(key) & ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser |
                                          QFile::WriteUser),
              QFileDevice::Permissions());
    // The fingerprint the command prints must match what openssl reads from the file.
    EXPECT_TRUE(made.out.contains("SHA-256 fingerprint: " +
                                  TestCa::fingerprint(certificate).toLatin1()))
        << made.out.toStdString();
    const QByteArray text = openssl({QStringLiteral("x509"), QStringLiteral("-noout"),
                                     QStringLiteral("-text"), QStringLiteral("-in"), certificate})
                                .out;
    for (const char* expected : {"DNS:localhost", "DNS:photos.example.org", "IP Address:127.0.0.1",
                                 "IP Address:192.0.2.7", "ASN1 OID: prime256v1",
                                 "TLS Web Server Authentication"}) {
        EXPECT_TRUE(text.contains(expected)) << expected;
    }
    // A name with a space is refused with exit code 2.
    EXPECT_EQ(KorvaleProcess::command({QStringLiteral("--base"), k.base(),
                                       QStringLiteral("--make-certificate"),
                                       QStringLiteral("bad name")})
                  .exitCode,
              2);

    // The defaults name it: a port is all HTTPS needs.
    k.useFreePort();
    const quint16 httpsPort = KorvaleProcess::freePort();
    // Only the port is given; the certificate and key are found by their default names.
    k.setArguments({QStringLiteral("--https-port"), QString::number(httpsPort)});
    ASSERT_TRUE(k.start(QStringLiteral("Certificate: ")));
    // The self-signed certificate serves as its own CA file for curl.
    k.talkHttps(httpsPort, certificate);
    // The body is discarded; only the status code is printed.
    const auto page = k.curl({QStringLiteral("-o"), QStringLiteral("/dev/null"),
                              QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                              QStringLiteral("URL/")});
    EXPECT_EQ(page.out, "200") << page.err.toStdString();
}

}  // namespace
