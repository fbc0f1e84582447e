// The program end to end: started headless on a temporary base folder, driven with curl.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "platform/inifile/inifile.h"

#include <QDir>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>

#include <gtest/gtest.h>

using korvale::inifile::IniFile;

namespace {

// Section names in Korvale.ini: Config holds the server's own settings and frmProperties the
// settings window's copy of some of them, which the second test shows being preferred on a start.
const QString kConfig = QStringLiteral("Config");
const QString kProperties = QStringLiteral("frmProperties");

// Reads index.html straight from disk, placeholders and all, so tests can compare what the server
// sends with the file itself.
QString rawIndex(const KorvaleProcess& k) {
    return QString::fromUtf8(
        KorvaleProcess::readFile(k.path(QStringLiteral("WebServData/wwwRoot/index.html"))));
}

}  // namespace

// Runs on the fixed default port and not on a free one, because with no configuration present the
// program must fall back to that port.
TEST(Server, FirstStartWithoutConfigurationUsesDefaultsAndWritesThemAtExit) {
    {
        // The probe lives only inside this block, so the port is released again before the program
        // starts.
        QTcpServer probe;
        // If the port cannot be bound, some other process holds it and the program would report it
        // as taken instead of printing the lines checked below, so the test is skipped rather than
        // failed.
        if (!probe.listen(QHostAddress::AnyIPv4, 9021)) {
            GTEST_SKIP() << "port 9021 is taken on this machine";
        }
    }
    KorvaleProcess k;
    ASSERT_TRUE(k.start());
    // The browser line comes last among the start-up lines, so once it arrives every earlier line
    // checked below has arrived too.
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Point your browser to")));
    const QStringList lines = k.lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("Server is waiting for connections on port 9021")));
    // The advertised address is the machine's host name in lower case, joined to the default port.
    EXPECT_TRUE(lines.contains(QStringLiteral("Point your browser to http://") +
                               QHostInfo::localHostName().toLower() + QStringLiteral(":9021")));
    // Only the version text and the opening bracket are fixed; what follows inside the brackets is
    // not checked.
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("Korvale 0.0.0.9b    [")));
    EXPECT_TRUE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("My IP addresses: ")));
    // The default site was laid out and is served.
    EXPECT_TRUE(QFile::exists(k.path(QStringLiteral("WebServData/wwwRoot/logo256x256.jpg"))));

    // stop returns the program's exit status. Zero means a clean exit, and the settings checked
    // below are written at that exit.
    EXPECT_EQ(k.stop(), 0);
    const QString iniName = k.path(QStringLiteral("Korvale.ini"));
    EXPECT_EQ(QFile::permissions(iniName) & 0x0777 &
                  ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
              0);
    // Read after the stop, so the file holds what the exit wrote. Config's DocDir has no trailing
    // slash, while the window's copy of the same folder keeps one, and both are compared exactly.
    const IniFile ini(iniName);
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("Port"), {}), QStringLiteral("9021"));
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("DocDir"), {}),
              k.path(QStringLiteral("WebServData/wwwRoot")));
    EXPECT_EQ(ini.readString(kProperties, QStringLiteral("DocDirEdit_Text"), {}),
              k.path(QStringLiteral("WebServData/wwwRoot/")));
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("KeepAliveTimeSec"), {}),
              QStringLiteral("10"));
    // Nothing turned logging on, so the stored value is 0; compare the run with LogToFile=2
    // further down.
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("LogToFile"), {}), QStringLiteral("0"));
    EXPECT_EQ(ini.readString(kProperties, QStringLiteral("CloudName_Text"), {}),
              QStringLiteral("Morvanta Visuals Cloud"));
    // The port is also stored as text under a third section, WebServForm.
    EXPECT_EQ(ini.readString(QStringLiteral("WebServForm"), QStringLiteral("PortEdit_Text"), {}),
              QStringLiteral("9021"));
}

// Config and the window's section each name a different document root, and the body of one file
// tells which root the second start used.
TEST(Server, StoredSettingsWinOverConfigOnTheNextStart) {
    KorvaleProcess k;
    k.useFreePort();
    // The first run lays out the web data and the ini file that setIni then edits.
    ASSERT_TRUE(k.start());  // lays out the site
    k.stop();
    // Two roots: Config names one, the stored settings the other.
    const QString configRoot = k.path(QStringLiteral("config-root"));
    const QString storedRoot = k.path(QStringLiteral("stored-root"));
    QDir().mkpath(configRoot);
    QDir().mkpath(storedRoot);
    // Both roots hold which.txt with different bodies, so a single GET shows which folder is being
    // served.
    writeFile(configRoot + QStringLiteral("/which.txt"), "config");
    writeFile(storedRoot + QStringLiteral("/which.txt"), "stored");
    k.setIni(kConfig, QStringLiteral("DocDir"), configRoot);
    k.setIni(kProperties, QStringLiteral("DocDirEdit_Text"), storedRoot + QLatin1Char('/'));
    k.setIni(kProperties, QStringLiteral("CloudName_Text"), QStringLiteral("Stored Cloud"));
    k.useFreePort();
    ASSERT_TRUE(k.start());
    // The body "stored" shows that DocDirEdit_Text took precedence over Config's DocDir.
    EXPECT_EQ(k.curl({QStringLiteral("URL/which.txt")}).out, QByteArray("stored"));
    k.stop();
}

// Each test using this fixture gets its own process on a free port, and TearDown stops it even
// when an assertion has failed.
class RunningServer : public ::testing::Test {
protected:
    void SetUp() override {
        k.useFreePort();
        ASSERT_TRUE(k.start());
    }
    void TearDown() override { k.stop(); }
    KorvaleProcess k;
};

TEST_F(RunningServer, DefaultDocumentIsTemplatedForGetButRawForHead) {
    const QString raw = rawIndex(k);
    // Precondition: the laid-out page must contain the placeholder, or the GET checks below would
    // pass without testing anything.
    ASSERT_TRUE(raw.contains(QStringLiteral("%CloudName%")));
    // The root, an upper-case name and the exact name all return the same templated page, so the
    // default document is matched without regard to case.
    for (const QString& p : {QStringLiteral("URL/"), QStringLiteral("URL/INDEX.HTML"),
                             QStringLiteral("URL/index.html")}) {
        const auto r = k.curl({p});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_TRUE(r.out.contains("<title>Morvanta Visuals Cloud</title>")) << p.toStdString();
        EXPECT_FALSE(r.out.contains("%CloudName%"));
    }
    // curl -I sends a HEAD request and prints only the response headers.
    const auto head = k.curl({QStringLiteral("-I"), QStringLiteral("URL/")});
    const QRegularExpression length(QStringLiteral("Content-Length: (\\d+)"),
                                    QRegularExpression::CaseInsensitiveOption);
    const auto m = length.match(QString::fromLatin1(head.out));
    ASSERT_TRUE(m.hasMatch()) << head.out.toStdString();
    // The HEAD Content-Length equals the size of the raw file on disk, not the length of the
    // templated GET body, so HEAD answers without templating.
    EXPECT_EQ(
        m.captured(1).toLongLong(),
        KorvaleProcess::readFile(k.path(QStringLiteral("WebServData/wwwRoot/index.html"))).size());
    EXPECT_TRUE(head.out.contains("Server: ICS-HttpServer-8.08"));
}

TEST_F(RunningServer, HeaderVariablesAndRefererUri) {
    // The page is rewritten while the server runs, and the next GET already shows the new content.
    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/index.html")),
              "<p>%RefererURI%|%X-Note%|%host%|%Cookie%</p>\n");
    const auto r =
        k.curl({QStringLiteral("-H"), QStringLiteral("X-Note: a: b"), QStringLiteral("URL/")});
    const QString host = QStringLiteral("127.0.0.1:%1").arg(k.port());
    EXPECT_EQ(QString::fromUtf8(r.out),
              QStringLiteral("<p>http://%1/|a=b|%1|%Cookie%</p>\r\n").arg(host));
    // A plain file of another name is not templated, and its query plays no part.
    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/index.htm")), "%CloudName%");
    // index.htm is sent byte for byte with its placeholder untouched, and the query string makes
    // no difference.
    EXPECT_EQ(k.curl({QStringLiteral("URL/index.htm?x=1")}).out, QByteArray("%CloudName%"));
}

TEST_F(RunningServer, EveryRequestIsCountedInItsLogLine) {
    // One curl run fetches two URLs, which become requests 1 and 2; the HEAD of a missing file
    // becomes request 3.
    k.curl({QStringLiteral("URL/"), QStringLiteral("URL/logo256x256.jpg")});
    k.curl({QStringLiteral("-I"), QStringLiteral("URL/missing.txt")});
    // The program prints its lines in order, so waiting for request 3 also covers the lines of
    // requests 1 and 2.
    ASSERT_TRUE(k.waitForLine(QStringLiteral("3: HTTP/1.1 HEAD /missing.txt")));
    const QString all = k.lines().join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("] 1: HTTP/1.1 GET /")));
    EXPECT_TRUE(all.contains(QStringLiteral("] 2: HTTP/1.1 GET /logo256x256.jpg")));
    // A log line is a bracket holding hh:mm:ss and the client address, then the counter, protocol,
    // method and path. The trailing newline anchors "GET /" so it cannot match as a prefix of the
    // logo line, and appending '\n' to the joined text lets the last line match too.
    EXPECT_TRUE(
        QRegularExpression(
            QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d 127\\.0\\.0\\.1\\] 1: HTTP/1\\.1 GET /\n"))
            .match(all + QLatin1Char('\n'))
            .hasMatch());
    // Each served file also gets a second line that names the document and its content type.
    EXPECT_TRUE(all.contains(QStringLiteral("127.0.0.1] : Document: ")));
    EXPECT_TRUE(all.contains(QStringLiteral("logo256x256.jpg, Content-Type: image/jpeg")));
}

TEST_F(RunningServer, MissingDefaultDocumentGets500AndADisplayLine) {
    // With the default document gone, the root answers 500 rather than 404, and the failure is
    // printed as well.
    QFile::remove(k.path(QStringLiteral("WebServData/wwwRoot/index.html")));
    // -o /dev/null throws the body away, and -w %{http_code} makes curl's output just the status
    // code.
    const auto r = k.curl({QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                           QStringLiteral("%{http_code}"), QStringLiteral("URL/")});
    EXPECT_EQ(r.out, QByteArray("500"));
    EXPECT_TRUE(k.waitForLine(QStringLiteral("**** FileReadError: Cannot open file")));
    // The server goes on.
    EXPECT_EQ(
        k.curl({QStringLiteral("URL/logo256x256.jpg"), QStringLiteral("-o"),
                QStringLiteral("/dev/null"), QStringLiteral("-w"), QStringLiteral("%{http_code}")})
            .out,
        QByteArray("200"));
}

TEST(Server, KeepAliveLimitThatIsNotANumberMeansOneHundred) {
    KorvaleProcess k;
    k.useFreePort();
    // A limit that is not a number has to fall back to a default, not to zero.
    k.setIni(kConfig, QStringLiteral("MaxRequestsKeepAlive"), QStringLiteral("abc"));
    ASSERT_TRUE(k.start());
    // -D - writes the response headers to standard output, while -o sends the body to /dev/null.
    const auto r = k.curl({QStringLiteral("-D"), QStringLiteral("-"), QStringLiteral("-o"),
                           QStringLiteral("/dev/null"), QStringLiteral("URL/logo256x256.jpg")});
    // Worked number: the fallback limit is 100, and after this first request the header shows 99.
    EXPECT_TRUE(r.out.contains("Keep-Alive: timeout=10, max=99")) << r.out.toStdString();
    k.stop();
}

TEST(Server, HeaderDumpFollowsTheLogLineWithSecretsMasked) {
    KorvaleProcess k;
    k.useFreePort();
    // DisplayHeader=1 makes each request's headers follow its log line.
    k.setIni(kConfig, QStringLiteral("DisplayHeader"), QStringLiteral("1"));
    ASSERT_TRUE(k.start());
    // The cookie value is the text that must never appear in the output.
    k.curl({QStringLiteral("-H"), QStringLiteral("Cookie: sid=SECRET"),
            QStringLiteral("URL/logo256x256.jpg"), QStringLiteral("-o"),
            QStringLiteral("/dev/null")});
    k.curl({QStringLiteral("-I"), QStringLiteral("URL/logo256x256.jpg")});
    ASSERT_TRUE(k.waitForLine(QStringLiteral("2: HTTP/1.1 HEAD")));
    const QStringList lines = k.lines();
    // The log line starts with a time stamp, so it is found by regex and not by exact text.
    const qsizetype get = lines.indexOf(QRegularExpression(QStringLiteral(".*1: HTTP/1.1 GET.*")));
    ASSERT_GE(get, 0);
    // Header lines are numbered from HDR1, and the first one follows the log line directly.
    EXPECT_TRUE(lines.at(get + 1).startsWith(QStringLiteral("HDR1) Host: 127.0.0.1:")));
    // The Cookie header comes fourth in this request, and its value is replaced by a fixed run of
    // asterisks.
    EXPECT_TRUE(lines.contains(QStringLiteral("HDR4) Cookie: ********")));
    EXPECT_FALSE(lines.join(QLatin1Char('\n')).contains(QStringLiteral("SECRET")));
    const qsizetype head =
        lines.indexOf(QRegularExpression(QStringLiteral(".*2: HTTP/1.1 HEAD.*")));
    ASSERT_GE(head, 0);
    // After the HEAD line there is either no further output or a line that is not a header dump,
    // so the HEAD request gets no dump.
    EXPECT_TRUE(head + 1 == lines.size() || !lines.at(head + 1).startsWith(QStringLiteral("HDR")));
    k.stop();
}

TEST(Server, LogFileKeepsTheRunBetweenOpenedAndClosedLines) {
    KorvaleProcess k;
    k.useFreePort();
    k.setIni(kConfig, QStringLiteral("LogToFile"), QStringLiteral("2"));
    ASSERT_TRUE(k.start());
    k.curl({QStringLiteral("URL/")});
    // Waiting for the request line makes sure it was logged before the stop closes the file.
    ASSERT_TRUE(k.waitForLine(QStringLiteral("1: HTTP/1.1 GET /")));
    k.stop();
    const QString log =
        QString::fromUtf8(KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.log"))));
    // The log starts with an "opened" line carrying the time and date, and its lines end in CR LF.
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral(
                        "^\\[\\d\\d:\\d\\d:\\d\\d \\d{4}/\\d\\d/\\d\\d Log file opened\\.\\]\r\n"))
                    .match(log)
                    .hasMatch())
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("Server is waiting for connections")));
    EXPECT_TRUE(log.contains(QStringLiteral("1: HTTP/1.1 GET /\r\n")));
    EXPECT_TRUE(log.endsWith(QStringLiteral(" Log file Closed.]\r\n")));
    // The log file is readable and writable by its owner only.
    EXPECT_EQ(QFile::permissions(k.path(QStringLiteral("Korvale.log"))),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);
    const IniFile ini(k.path(QStringLiteral("Korvale.ini")));
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("LogToFile"), {}), QStringLiteral("1"));
}

TEST(Server, PortAlreadyInUseIsReported) {
    QTcpServer holder;
    // The test holds a free port itself, so the program is pointed at a port that is already
    // taken.
    ASSERT_TRUE(holder.listen(QHostAddress::AnyIPv4, KorvaleProcess::freePort()));
    KorvaleProcess k;
    k.setIni(kConfig, QStringLiteral("Port"), QString::number(holder.serverPort()));
    // The ini file is captured before the run, and after the failed start it must be byte for byte
    // the same.
    const QByteArray iniBefore = KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.ini")));
    // start is given the text of the failure line to wait for, since this run never reaches the
    // point of serving.
    ASSERT_TRUE(k.start(QStringLiteral("already used by another application")));
    const QStringList lines = k.lines();
    // The failure takes three lines in a row. lines.value returns an empty string past the end of
    // the list, so a missing line fails the comparison rather than reading out of bounds.
    const qsizetype unable = lines.indexOf(QStringLiteral("**** Unable to start server ****"));
    ASSERT_GE(unable, 0);
    EXPECT_EQ(lines.value(unable + 1),
              QStringLiteral("**** Port %1 already used by another application ****")
                  .arg(holder.serverPort()));
    // This test program holds the port, and the line after says so.
    EXPECT_TRUE(
        lines.value(unable + 2)
            .startsWith(QStringLiteral("**** Port %1 is held by ").arg(holder.serverPort())))
        << lines.join('\n').toStdString();
    // Headless, a server that cannot listen ends the run with status 1, having written nothing:
    // the files may be those of the server that holds the port. Its failure is the last word.
    EXPECT_EQ(k.stop(), 1);
    EXPECT_EQ(KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.ini"))), iniBefore);
    // users.txt is one of the files a normal stop writes, and this run writes nothing.
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("WebServData/Template/users.txt"))));
    // No Warning line appears, so the refusal is the only complaint.
    EXPECT_TRUE(k.lines().filter(QStringLiteral("Warning")).isEmpty())
        << k.lines().join('\n').toStdString();
}

// The start lines say what limits the server and whether the log is written; the stop says
// so. A headless run leaves the window's place as it found it, or unwritten.
TEST(Server, StartLinesTellTheLimitsAndTheLog) {
    KorvaleProcess k;
    k.useFreePort();
    ASSERT_TRUE(k.start());
    const QString logFile = k.path(QStringLiteral("Korvale.log"));
    // By default each connection is limited to 1000000 bytes/s.
    EXPECT_TRUE(k.lines().contains(QStringLiteral(
        "Bandwidth limit: 1000000 bytes/s per connection (BandwidthLimit=0 in Korvale.ini "
        "removes it)")))
        << k.lines().join('\n').toStdString();
    // With logging off, the start line still names the path the log file would have.
    EXPECT_TRUE(k.lines().contains(
        QStringLiteral(
            "Log file: off (korvale --log, or LogToFile=1 in Korvale.ini, turns it on: ") +
        logFile + QLatin1Char(')')));
    EXPECT_EQ(k.stop(), 0);
    EXPECT_EQ(k.lines().last(), QStringLiteral("Server stopped"));
    const QString iniName = k.path(QStringLiteral("Korvale.ini"));
    // A headless run writes no WindowMain section at all.
    EXPECT_FALSE(IniFile(iniName).hasSection(QStringLiteral("WindowMain")));
    EXPECT_FALSE(QFile::exists(logFile));

    // The settings window's section holds the limit too after a first run, and wins.
    k.setIni(kConfig, QStringLiteral("BandwidthLimit"), QStringLiteral("250000"));
    // Both sections are set to the same limit, so the line below shows 250000 whichever one is
    // read.
    k.setIni(kProperties, QStringLiteral("BandwidthLimitEdit_Text"), QStringLiteral("250000"));
    k.setIni(QStringLiteral("WindowMain"), QStringLiteral("Top"), QStringLiteral("77"));
    k.setArguments({QStringLiteral("--log")});
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(k.lines().contains(QStringLiteral(
        "Bandwidth limit: 250000 bytes/s per connection (BandwidthLimit=0 in Korvale.ini "
        "removes it)")));
    EXPECT_TRUE(k.lines().contains(QStringLiteral("Log file: on, ") + logFile));
    EXPECT_EQ(k.stop(), 0);
    EXPECT_TRUE(QFile::exists(logFile));
    const IniFile ini(iniName);
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("LogToFile"), {}), QStringLiteral("1"));
    EXPECT_EQ(ini.readString(QStringLiteral("WindowMain"), QStringLiteral("Top"), {}),
              QStringLiteral("77"));
    EXPECT_FALSE(ini.hasKey(QStringLiteral("WindowMain"), QStringLiteral("Left")));

    // With the limit removed, no bandwidth line is printed at all.
    k.removeBandwidthLimit();
    k.setArguments({});
    ASSERT_TRUE(k.start());
    EXPECT_TRUE(k.lines().filter(QStringLiteral("Bandwidth limit")).isEmpty());
    EXPECT_TRUE(k.lines().contains(QStringLiteral("Log file: on, ") + logFile));  // kept
    EXPECT_EQ(k.stop(), 0);
}

// A wrong option or a missing value guides to the help, with status 2.
TEST(Server, WrongOptionsPointToTheHelp) {
    // Each case pairs the arguments with the exact text standard error must end with.
    const struct {
        QStringList arguments;
        QByteArray message;
    } cases[] = {
        {{QStringLiteral("--bogus")}, "Unknown option 'bogus'. Try 'korvale --help'.\n"},
        {{QStringLiteral("-x")}, "Unknown option 'x'. Try 'korvale --help'.\n"},
        {{QStringLiteral("--base")}, "Missing value after '--base'. Try 'korvale --help'.\n"},
    };
    for (const auto& c : cases) {
        // command runs the program once with the given arguments and returns its exit status and
        // both outputs.
        const KorvaleProcess::Result r = KorvaleProcess::command(c.arguments);
        EXPECT_EQ(r.exitCode, 2) << c.message.constData();
        // endsWith, because other text may come before the message on standard error.
        EXPECT_TRUE(r.err.endsWith(c.message)) << r.err.toStdString();
        EXPECT_EQ(r.out, QByteArray());
    }
    // Both help forms exit with 0 and list the --set-email option.
    for (const QString& asked : {QStringLiteral("--help"), QStringLiteral("--help-all")}) {
        const KorvaleProcess::Result help = KorvaleProcess::command({asked});
        EXPECT_EQ(help.exitCode, 0) << asked.toStdString();
        EXPECT_TRUE(help.out.contains("--set-email NAME ADDRESS")) << help.out.toStdString();
    }
}

// A base folder whose web data lacks its template folder gets one, and what the operator has
// stays as it is; the users file can then be written at the stop.
TEST(Server, MissingTemplateFolderIsFilledAndTheDocumentRootLeftAlone) {
    KorvaleProcess k;
    k.useFreePort();
    // Only wwwRoot and the operator's own index.html exist before the first start.
    ASSERT_TRUE(QDir().mkpath(k.path(QStringLiteral("WebServData/wwwRoot"))));
    QFile page(k.path(QStringLiteral("WebServData/wwwRoot/index.html")));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<p>mine %CloudName%</p>");
    page.close();
    ASSERT_TRUE(k.start());
    // The missing template folder gets created.
    EXPECT_TRUE(QFile::exists(k.path(QStringLiteral("WebServData/Template/fileupload.html"))));
    // The default site is not laid out over an existing wwwRoot, so the logo is never added.
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("WebServData/wwwRoot/logo256x256.jpg"))));
    EXPECT_TRUE(k.curl({QStringLiteral("URL/")}).out.startsWith("<p>mine "));
    EXPECT_EQ(k.stop(), 0);
    // No "****" failure line is printed during the run.
    EXPECT_TRUE(k.lines().filter(QStringLiteral("****")).isEmpty())
        << k.lines().join('\n').toStdString();
    // With the template folder now in place, the stop can write users.txt there.
    EXPECT_TRUE(QFile::exists(k.path(QStringLiteral("WebServData/Template/users.txt"))));
}

TEST(Server, PortFromTheCommandLineIsServedAndKept) {
    KorvaleProcess k;
    k.useFreePort();                                    // Korvale.ini names one free port...
    const quint16 wanted = KorvaleProcess::freePort();  // ...and the command line another
    // The program refuses port 0 (see the next test), so a zero here would make the run
    // meaningless.
    ASSERT_NE(wanted, 0);
    k.setArguments({QStringLiteral("--port"), QString::number(wanted)});
    ASSERT_TRUE(k.start());
    const KorvaleProcess::Result r =
        k.curl({QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                QStringLiteral("-w"), QStringLiteral("%{http_code}"),
                QStringLiteral("http://127.0.0.1:%1/").arg(wanted)});
    // The server answers on the port given on the command line.
    EXPECT_EQ(r.out, "200");
    EXPECT_EQ(k.stop(), 0);
    const korvale::inifile::IniFile ini(k.path(QStringLiteral("Korvale.ini")));
    // At the stop, the command-line port replaces the one Korvale.ini named.
    EXPECT_EQ(ini.readString(kConfig, QStringLiteral("Port"), {}), QString::number(wanted));
}

TEST(Server, PortOptionOutOfRangeIsRefused) {
    // Zero, one above the highest port, a word and a negative number are each refused with status
    // 2.
    for (const char* bad : {"0", "65536", "abc", "-1"}) {
        QProcess p;
        // The executable is run directly, without the helper; KORVALE_EXECUTABLE must expand to a
        // string literal for QStringLiteral to accept it.
        p.start(QStringLiteral(KORVALE_EXECUTABLE), {QStringLiteral("--port"), QLatin1String(bad)});
        // Ten seconds at most per case.
        ASSERT_TRUE(p.waitForFinished(10000)) << bad;
        EXPECT_EQ(p.exitCode(), 2) << bad;
        EXPECT_TRUE(p.readAllStandardError().contains("--port takes a number")) << bad;
    }
}
