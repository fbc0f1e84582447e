#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The real program, headless, on a temporary base folder; and curl to talk to it.
class KorvaleProcess {
public:
    KorvaleProcess();
    ~KorvaleProcess();

    QString base() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }
    // Writes a value into Korvale.ini before the start (section, key, value).
    void setIni(const QString& section, const QString& key, const QString& value);
    // Lifts the bandwidth limit, so large bodies move at loopback speed.
    void removeBandwidthLimit();
    // Picks a free port, starts the program once so that it lays out its base folder, stops it,
    // and puts `usersFile` in as its users table.
    bool layOut(const QByteArray& usersFile);
    // Chooses a free loopback port and writes it as the "Config" port.
    quint16 useFreePort();
    // A port no one listens on now, below the client port range (support/ports.h).
    static quint16 freePort();
    quint16 port() const { return m_port; }

    // More command-line arguments for the next start.
    void setArguments(const QStringList& arguments) { m_arguments = arguments; }
    // A program (with its arguments) that starts the server, given the server's command line
    // after its own: such as a shell that mounts a small disk first.
    void setLauncher(const QStringList& launcher) { m_launcher = launcher; }
    // Starts the program and waits until `readyLine` appears on its output.
    bool start(const QString& readyLine = QStringLiteral("Server is waiting for connections"));
    // Closes it as the operator would (SIGTERM) and waits for the end.
    int stop();

    qint64 processId() const { return m_process.processId(); }

    // Every display line so far.
    QStringList lines();
    // Waits until a display line contains `text`.
    bool waitForLine(const QString& text, int timeoutMs = 5000);

    struct Result {
        int exitCode = -1;
        QByteArray out;
        QByteArray err;
    };
    // From now on url() and curl() talk HTTPS to https://localhost:`port`, trusting the
    // certificates `caFile` signed; port 0 goes back to HTTP.
    void talkHttps(quint16 port, const QString& caFile) {
        m_httpsPort = port;
        m_caFile = caFile;
    }

    // curl against http://127.0.0.1:<port> (or HTTPS, see talkHttps) with `args` (a URL path is
    // expanded from "URL/...").
    Result curl(QStringList args) const;
    QString url(const QString& path) const;

    struct Reply {
        int status = 0;
        QByteArray type;
        QByteArray body;
    };
    // A request with curl from the browser sessions are bound to (User-Agent "browser"), with
    // `extra` curl arguments: the status, the content type and the body.
    Reply request(const QString& target, const QStringList& extra = {}) const;
    // Logs `user` in with curl under `agent`; the session id, from the page's links or, for a
    // page without any (an administrator's, a user without pictures), from the session file.
    QString login(const QByteArray& user, const QByteArray& password,
                  const QString& agent = QStringLiteral("browser"));

    // The program run once with `arguments` (an operator command), to its end.
    static Result command(const QStringList& arguments);

    static QByteArray readFile(const QString& fileName);

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_output;
    quint16 m_port = 0;
    quint16 m_httpsPort = 0;
    QString m_caFile;
    QStringList m_arguments;
    QStringList m_launcher;
};
