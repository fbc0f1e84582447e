/*
 * Runs the server as a child process on its own temporary base folder and drives it from tests.
 * start() launches it headless with that folder, optionally through a launcher, and waits for a
 * ready line on its standard output. Everything printed accumulates in m_output until the next
 * start, which is what lines() and waitForLine() search. stop() sends SIGTERM and keeps the last
 * output. setIni() edits Korvale.ini in the base folder, and curl(), request() and login() talk to
 * the server through the curl tool at url().
 */
#include "korvaleprocess.h"

#include "apptestsupport.h"

#include "platform/inifile/inifile.h"
#include "support/ports.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <QThread>

#include <csignal>

KorvaleProcess::KorvaleProcess() {
    // Separate channels keep standard error out of the output that lines() searches.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
}

KorvaleProcess::~KorvaleProcess() {
    // A server still running when the object goes is killed outright, so a failed test leaves no
    // process behind.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void KorvaleProcess::setIni(const QString& section, const QString& key, const QString& value) {
    korvale::inifile::IniFile ini(path(QStringLiteral("Korvale.ini")));
    ini.writeString(section, key, value);
    ini.save(true);
}

quint16 KorvaleProcess::useFreePort() {
    m_port = freePort();
    setIni(QStringLiteral("Config"), QStringLiteral("Port"), QString::number(m_port));
    return m_port;
}

quint16 KorvaleProcess::freePort() {
    return freeTestPort();
}

void KorvaleProcess::removeBandwidthLimit() {
    setIni(QStringLiteral("Config"), QStringLiteral("BandwidthLimit"), QStringLiteral("0"));
    setIni(QStringLiteral("frmProperties"), QStringLiteral("BandwidthLimitEdit_Text"),
           QStringLiteral("0"));
}

bool KorvaleProcess::layOut(const QByteArray& usersFile) {
    // The users file is written only after the program has run once; a failed start, open or short
    // write returns false.
    useFreePort();
    if (!start()) {
        return false;
    }
    stop();
    QFile users(path(QStringLiteral("WebServData/Template/users.txt")));
    return users.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           users.write(usersFile) == usersFile.size();
}

bool KorvaleProcess::start(const QString& readyLine) {
    m_output.clear();  // a restart waits for its own ready line
    QStringList arguments =
        QStringList{QStringLiteral("--headless"), QStringLiteral("--base"), base()} + m_arguments;
    QString program = QStringLiteral(KORVALE_EXECUTABLE);
    if (!m_launcher.isEmpty()) {
        // With launcher {L, a, b} the command becomes L a b <executable> --headless --base <base>
        // plus the set arguments.
        arguments = m_launcher.mid(1) + QStringList{program} + arguments;
        program = m_launcher.first();
    }
    m_process.start(program, arguments);
    if (!m_process.waitForStarted(5000)) {
        return false;
    }
    // Returns false if the ready line does not appear within 10 s.
    return waitForLine(readyLine, 10000);
}

int KorvaleProcess::stop() {
    // A process that already ended has no id: kill(0) would signal the tests themselves.
    if (m_process.state() != QProcess::NotRunning && m_process.processId() > 0) {
        ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM);
    }
    m_process.waitForFinished(10000);
    // Collects what was printed before the exit, so lines() still sees a stopped server's last
    // lines.
    m_output += m_process.readAllStandardOutput();
    return m_process.exitCode();
}

QStringList KorvaleProcess::lines() {
    m_output += m_process.readAllStandardOutput();
    return QString::fromUtf8(m_output).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

bool KorvaleProcess::waitForLine(const QString& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        // Searches all output since the start, so a line printed before the call also counts.
        if (lines().join(QLatin1Char('\n')).contains(text)) {
            return true;
        }
        // Once the process has ended, no more output can come: one last look, then false without
        // waiting out the deadline.
        if (m_process.state() == QProcess::NotRunning) {
            return lines().join(QLatin1Char('\n')).contains(text);
        }
        m_process.waitForReadyRead(50);
    }
    return false;
}

QString KorvaleProcess::url(const QString& p) const {
    if (m_httpsPort != 0) {
        return QStringLiteral("https://localhost:%1%2").arg(m_httpsPort).arg(p);
    }
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(p);
}

KorvaleProcess::Reply KorvaleProcess::request(const QString& target,
                                              const QStringList& extra) const {
    QStringList args = {QStringLiteral("-A"), QStringLiteral("browser")};
    args += extra;
    args += {QStringLiteral("-o"), path(QStringLiteral("reply.bin")), QStringLiteral("-w"),
             QStringLiteral("%{http_code} %{content_type}"), QStringLiteral("URL") + target};
    // The body goes to reply.bin and standard output carries only "<code> <type>". For example,
    // "200 text/html" gives status 200. Missing parts give status 0 and an empty type.
    const QList<QByteArray> written = curl(args).out.split(' ');
    return {written.value(0).toInt(), written.value(1),
            readFile(path(QStringLiteral("reply.bin")))};
}

KorvaleProcess::Result KorvaleProcess::curl(QStringList args) const {
    for (QString& a : args) {
        if (a.startsWith(QStringLiteral("URL/"))) {
            // "URL/x" drops the "URL" prefix, so url() gets "/x".
            a = url(a.mid(3));
        }
    }
    // 20 s unless the caller gives its own limit (curl takes the last one).
    const qsizetype own = args.lastIndexOf(QStringLiteral("--max-time"));
    // A caller's "--max-time 60" gives 60, and the wait below becomes 70 s. The default
    // "--max-time 20" is put in front of the caller's, so the caller's still comes last and wins.
    const int seconds = own >= 0 && own + 1 < args.size() ? args[own + 1].toInt() : 20;
    args.prepend(QStringLiteral("--max-time"));
    args.insert(1, QStringLiteral("20"));
    args.prepend(QStringLiteral("-s"));
    if (m_httpsPort != 0) {
        args.prepend(m_caFile);
        args.prepend(QStringLiteral("--cacert"));
    }
    QProcess curl;
    curl.start(QStringLiteral("curl"), args);
    // Allows 10 s beyond curl's own limit, so curl normally ends by itself first.
    curl.waitForFinished((seconds + 10) * 1000);
    return {curl.exitCode(), curl.readAllStandardOutput(), curl.readAllStandardError()};
}

KorvaleProcess::Result KorvaleProcess::command(const QStringList& arguments) {
    QProcess p;
    p.start(QStringLiteral(KORVALE_EXECUTABLE), arguments);
    p.waitForFinished(120000);
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

QByteArray KorvaleProcess::readFile(const QString& fileName) {
    QFile f(fileName);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QString KorvaleProcess::login(const QByteArray& user, const QByteArray& password,
                              const QString& agent) {
    const QByteArray page = curl({QStringLiteral("-A"), agent, QStringLiteral("--data-binary"),
                                  QString::fromLatin1("username=" + user + "&password=" + password),
                                  QStringLiteral("URL/login.kvl")})
                                .out;
    // An id found on the answer page is used first. Otherwise the session file's section for the
    // user is searched.
    if (const QString sid = sidOf(page); !sid.isEmpty()) {
        return sid;
    }
    const QByteArray sessions = readFile(path(QStringLiteral("WebServData/Template/Sessions.ini")));
    const qsizetype at = sessions.indexOf("[" + user + "]");
    const auto m = QRegularExpression(QStringLiteral("session=([0-9A-F-]{36})"))
                       .match(QString::fromUtf8(sessions.mid(at)));
    // A user with no section, or no 36-character id after it, gives an empty id.
    return at >= 0 && m.hasMatch() ? m.captured(1) : QString();
}
