#include "accounts/operatorcommands.h"
#include "accounts/userstable.h"
#include "app/certificatecommand.h"
#include "app/datalocation.h"
#include "app/defaultsite.h"
#include "app/gallerycommands.h"
#include "app/headlessconsole.h"
#include "app/korvaleapp.h"
#include "app/trashcommand.h"
#include "console/activitydisplay.h"
#include "console/consolemodel.h"
#include "framegrab/stillmodule.h"
#include "settings/settings.h"
#include "ui/mainwindow.h"
#include "ui/windowedrun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>

#include <sys/socket.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>

namespace {

int signalPipe[2] = {-1, -1};

struct UserCommandOptions {
    QCommandLineOption addUser;
    QCommandLineOption setPassword;
    QCommandLineOption setEmail;
    QCommandLineOption notify;
};

constexpr char kTerminateByte = 1;
constexpr char kReopenLogByte = 2;

void onSignal(int signal) {
    const char byte = signal == SIGHUP ? kReopenLogByte : kTerminateByte;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
}

// SIGINT and SIGTERM close the program as the operator closing the main window would; SIGHUP
// reopens the log file (after logrotate moved it) and reads Korvale.ini, users.txt and the HTTPS
// certificate and key again.
void watchSignals(std::function<void()> onTerminate, std::function<void()> onReopenLog) {
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp,
                     [notifier, onTerminate, onReopenLog] {
                         char byte = 0;
                         if (::read(signalPipe[0], &byte, 1) != 1) {
                             return;
                         }
                         if (byte == kReopenLogByte) {
                             onReopenLog();
                             return;
                         }
                         notifier->setEnabled(false);
                         onTerminate();
                     });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
}

// The operator's user commands: the same users file and document folder as a start would use.
int runUserCommand(const QCommandLineParser& parser, const UserCommandOptions& options,
                   const QString& baseDir, QTextStream& out) {
    namespace accounts = korvale::accounts;
    korvale::app::KorvaleApp korvaleApp(baseDir);
    korvaleApp.console().loadConfiguration();
    accounts::UsersTable& users = korvaleApp.users();
    const QString usersFile = korvaleApp.console().usersFile();
    const QString second = parser.positionalArguments().value(0);
    if (parser.isSet(options.addUser)) {
        return accounts::runAddUserCommand(
            users, usersFile, korvaleApp.settings().snapshot()->documentFolder(),
            parser.value(options.addUser), accounts::promptPasswordOnTerminal,
            accounts::promptLineOnTerminal, out);
    }
    if (parser.isSet(options.setEmail)) {
        return accounts::runSetEmailCommand(users, usersFile, parser.value(options.setEmail),
                                            second, out);
    }
    if (parser.isSet(options.notify)) {
        return accounts::runNotifyCommand(users, usersFile, parser.value(options.notify), second,
                                          out);
    }
    return accounts::runSetPasswordCommand(users, usersFile, parser.value(options.setPassword),
                                           accounts::promptPasswordOnTerminal, out);
}

// Ports and certificate files given on the command line, over the stored settings.
struct ServerOptions {
    QCommandLineOption port{QStringLiteral("port"),
                            QStringLiteral("Listen on port N (1 to 65535); kept in Korvale.ini "
                                           "at exit."),
                            QStringLiteral("N")};
    QCommandLineOption httpsPort{QStringLiteral("https-port"),
                                 QStringLiteral("Serve HTTPS on port N (1 to 65535) as well; kept "
                                                "in Korvale.ini at exit."),
                                 QStringLiteral("N")};
    QCommandLineOption certificate{
        QStringLiteral("tls-cert"),
        QStringLiteral("The HTTPS certificate, PEM, with its chain (default: "
                       "Korvale-certificate.pem in the base folder); kept in Korvale.ini."),
        QStringLiteral("FILE")};
    QCommandLineOption key{QStringLiteral("tls-key"),
                           QStringLiteral("The certificate's private key, PEM (default: "
                                          "Korvale-key.pem in the base folder); kept in "
                                          "Korvale.ini."),
                           QStringLiteral("FILE")};

    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({port, httpsPort, certificate, key});
    }

    // False, with the reason on `err`, when a port is not a port number.
    bool check(const QCommandLineParser& parser, QTextStream& err) const {
        for (const QCommandLineOption* option : {&port, &httpsPort}) {
            if (!parser.isSet(*option)) {
                continue;
            }
            bool ok = false;
            const uint number = parser.value(*option).toUInt(&ok);
            if (!ok || number < 1 || number > 65535) {
                err << "korvale: --" << option->names().first()
                    << " takes a number from 1 to 65535, not '" << parser.value(*option) << "'"
                    << Qt::endl;
                return false;
            }
        }
        return true;
    }

    void apply(const QCommandLineParser& parser, korvale::console::ConsoleModel& console) const {
        using korvale::settings::Setting;
        if (parser.isSet(port)) {
            console.setOverride(Setting::Port, QString::number(parser.value(port).toUInt()));
        }
        if (parser.isSet(httpsPort)) {
            console.setOverride(Setting::HttpsPort,
                                QString::number(parser.value(httpsPort).toUInt()));
        }
        if (parser.isSet(certificate)) {
            console.setOverride(Setting::TlsCertificateFile,
                                QFileInfo(parser.value(certificate)).absoluteFilePath());
        }
        if (parser.isSet(key)) {
            console.setOverride(Setting::TlsKeyFile, QFileInfo(parser.value(key)).absoluteFilePath());
        }
    }
};

}  // namespace

int main(int argc, char* argv[]) {
    // The plain UNIX event dispatcher serves many connections with less work per wake-up than
    // the GLib one; a run without a window has no use for GLib's loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    const bool withWindow = korvale::ui::runsWithWindow(argc, argv);
    const std::unique_ptr<QCoreApplication> application =
        korvale::ui::makeApplication(argc, argv, withWindow);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("korvale"));
    QCoreApplication::setApplicationVersion(korvale::console::programVersion());

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Korvale, a light personal media cloud.\n\n"
        "  korvale [--headless] [--base DIR] [--port N] [--log]\n"
        "          [--https-port N [--tls-cert FILE --tls-key FILE]]\n"
        "                                                  run the server (and HTTPS on its port)\n"
        "  korvale [--base DIR] --make-certificate [NAME...]\n"
        "                                                  make a self-signed certificate for\n"
        "                                                  this machine (and NAME...) for HTTPS\n"
        "  korvale [--base DIR] --add-user NAME            add a user and the user's folder\n"
        "  korvale [--base DIR] --set-password NAME        set a user's password\n"
        "  korvale [--base DIR] --set-email NAME ADDRESS   set a user's e-mail address\n"
        "  korvale [--base DIR] --notify NAME on|off       mail a user of uploads, or not\n"
        "  korvale --make-still VIDEO OUT.jpg              the still a video upload gets\n"
        "  korvale --make-thumbnail PICTURE OUT.jpg [--height N]\n"
        "                                                  the thumbnail a picture upload gets\n"
        "  korvale [--base DIR] --rebuild-gallery [USER] [--no-previews]\n"
        "                                                  make the missing thumbnails, stills,\n"
        "                                                  previews of originals copied in by "
        "hand\n"
        "  korvale [--base DIR] --empty-trash [USER]       remove every deleted file kept in the\n"
        "                                                  trash now"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption headless(QStringLiteral("headless"),
                                      QStringLiteral("Run without a window; the activity display "
                                                     "goes to standard output."));
    const QCommandLineOption base(
        QStringLiteral("base"),
        QStringLiteral("Folder of Korvale.ini, Korvale.log and "
                       "WebServData (default: the program's folder when it holds them or is "
                       "writable, else ~/.local/share/korvale)."),
        QStringLiteral("DIR"));
    const QCommandLineOption addUser(
        QStringLiteral("add-user"),
        QStringLiteral("Add a user (the password is asked on the terminal), create the user's "
                       "folder and exit."),
        QStringLiteral("NAME"));
    const QCommandLineOption setPassword(
        QStringLiteral("set-password"),
        QStringLiteral("Set a user's password (asked on the terminal) and exit."),
        QStringLiteral("NAME"));
    const QCommandLineOption setEmail(
        QStringLiteral("set-email"),
        QStringLiteral("Set a user's e-mail address to ADDRESS (the positional argument; \"\" for "
                       "none) and exit."),
        QStringLiteral("NAME"));
    const QCommandLineOption notify(
        QStringLiteral("notify"),
        QStringLiteral("Mail a user of new uploads into their folder (on) or not (off, the "
                       "positional argument) and exit."),
        QStringLiteral("NAME"));
    const QCommandLineOption log(
        QStringLiteral("log"),
        QStringLiteral("Write the activity display to Korvale.log in the base folder too; kept "
                       "in Korvale.ini at exit."));
    const QCommandLineOption makeStill(
        QStringLiteral("make-still"),
        QStringLiteral("Make the 220 x 128 still of VIDEO into OUT.jpg (the second positional "
                       "argument) and exit."),
        QStringLiteral("VIDEO"));
    const QCommandLineOption makeThumbnail(
        QStringLiteral("make-thumbnail"),
        QStringLiteral("Make the thumbnail of PICTURE into OUT.jpg (the second positional "
                       "argument) and exit."),
        QStringLiteral("PICTURE"));
    const QCommandLineOption height(
        QStringLiteral("height"),
        QStringLiteral("The thumbnail height for --make-thumbnail (default: 128)."),
        QStringLiteral("N"), QStringLiteral("128"));
    const QCommandLineOption rebuildGallery(
        QStringLiteral("rebuild-gallery"),
        QStringLiteral("Make the missing thumbnails, stills, screen previews and double-height "
                       "thumbnails of the originals in every user folder (or in USER's, the "
                       "positional argument) on every core and exit; stopped with Ctrl-C, it "
                       "goes on where it stopped when run again."));
    const QCommandLineOption noPreviews(
        QStringLiteral("no-previews"),
        QStringLiteral("With --rebuild-gallery: make the thumbnails and stills only, not the "
                       "screen previews and double-height thumbnails."));
    const QCommandLineOption emptyTrash(
        QStringLiteral("empty-trash"),
        QStringLiteral("Remove every deleted file kept in the trash of every user folder (or of "
                       "USER's, the positional argument) now, print what was removed and exit."));
    const QCommandLineOption makeCertificate(
        QStringLiteral("make-certificate"),
        QStringLiteral("Write a self-signed certificate and its key for HTTPS into the base folder "
                       "for this machine's names and addresses and the NAMEs given (positional "
                       "arguments), print its fingerprint and exit."));
    const ServerOptions serverOptions;
    parser.addOption(headless);
    serverOptions.addTo(parser);
    parser.addOption(makeCertificate);
    parser.addOption(base);
    parser.addOption(makeStill);
    parser.addOption(makeThumbnail);
    parser.addOption(height);
    parser.addOption(rebuildGallery);
    parser.addOption(noPreviews);
    parser.addOption(emptyTrash);
    parser.addOption(addUser);
    parser.addOption(setPassword);
    parser.addOption(setEmail);
    parser.addOption(notify);
    parser.addOption(log);
    const UserCommandOptions userCommands{addUser, setPassword, setEmail, notify};

    QTextStream err(stderr);
    if (!parser.parse(QCoreApplication::arguments())) {
        err << parser.errorText() << " Try 'korvale --help'." << Qt::endl;
        return 2;
    }
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        parser.showHelp(0);
    }
    if (parser.isSet(version)) {
        parser.showVersion();
    }

    QTextStream out(stdout);
    const QStringList positional = parser.positionalArguments();
    const bool takesPositional = parser.isSet(makeStill) || parser.isSet(makeThumbnail) ||
                                 parser.isSet(setEmail) || parser.isSet(notify) ||
                                 parser.isSet(makeCertificate);
    if ((parser.isSet(setEmail) || parser.isSet(notify)) && positional.size() != 1) {
        err << "korvale: usage: korvale [--base DIR] --set-email NAME ADDRESS, or "
               "korvale [--base DIR] --notify NAME on|off"
            << Qt::endl;
        return 2;
    }
    if (parser.isSet(rebuildGallery) || parser.isSet(emptyTrash)
            ? positional.size() > 1
            : !takesPositional && !positional.isEmpty()) {
        err << "korvale: unexpected argument '" << parser.positionalArguments().first()
            << "' (see korvale --help)" << Qt::endl;
        return 2;
    }
    if (parser.isSet(makeStill)) {
        if (parser.positionalArguments().size() != 1) {
            err << "korvale: --make-still VIDEO needs the picture to write: "
                   "korvale --make-still VIDEO OUT.jpg"
                << Qt::endl;
            return 2;
        }
        QString why;
        const int status = korvale::framegrab::StillModule::makeStillCommand(
            parser.value(makeStill), parser.positionalArguments().first(), &why);
        err << why;
        err.flush();
        return status;
    }
    if (parser.isSet(makeThumbnail)) {
        bool ok = false;
        const int thumbnailHeight = parser.value(height).toInt(&ok);
        if (positional.size() != 1 || !ok) {
            err << "korvale: usage: korvale --make-thumbnail PICTURE OUT.jpg [--height N]"
                << Qt::endl;
            return 2;
        }
        return korvale::app::runMakeThumbnailCommand(parser.value(makeThumbnail),
                                                     positional.first(), thumbnailHeight, err);
    }
    if (!serverOptions.check(parser, err)) {
        return 2;
    }
    const QString baseDir = parser.isSet(base) ? QDir(parser.value(base)).absolutePath()
                                               : korvale::app::defaultDataFolder();
    if (parser.isSet(makeCertificate)) {
        if (!QDir().mkpath(baseDir)) {
            err << "korvale: cannot make the folder " << baseDir << Qt::endl;
            return 1;
        }
        return korvale::app::runMakeCertificateCommand(baseDir, positional, out, err);
    }

    QString error;
    if (!korvale::app::installDefaultSite(baseDir + QStringLiteral("/WebServData"), &error)) {
        err << "korvale: " << error << Qt::endl;
        return 1;
    }

    if (parser.isSet(addUser) || parser.isSet(setPassword) || parser.isSet(setEmail) ||
        parser.isSet(notify)) {
        return runUserCommand(parser, userCommands, baseDir, out);
    }
    if (parser.isSet(rebuildGallery)) {
        korvale::app::KorvaleApp korvaleApp(baseDir);
        korvaleApp.console().loadConfiguration();
        korvale::app::RebuildOptions options;
        options.withSized = !parser.isSet(noPreviews);
        return korvale::app::runRebuildGalleryCommand(korvaleApp.settings(), positional.value(0),
                                                      options, out, err);
    }

    if (parser.isSet(emptyTrash)) {
        korvale::app::KorvaleApp korvaleApp(baseDir);
        korvaleApp.console().loadConfiguration();
        return korvale::app::runEmptyTrashCommand(korvaleApp.settings(), korvaleApp.users(),
                                                  positional.value(0), out, err);
    }

    if (withWindow) {
        korvale::app::KorvaleApp korvaleApp(baseDir);
        korvale::ui::MainWindow window(korvaleApp);
        watchSignals([&window] { window.close(); },
                     [&korvaleApp] {
                         korvaleApp.display().reopenActivityLog();
                         korvaleApp.console().reloadFiles();
                     });
        serverOptions.apply(parser, korvaleApp.console());
        if (parser.isSet(log)) {
            korvaleApp.console().setLogOverride();
        }
        return korvale::ui::runMainWindow(window);
    }

    out << "Korvale runs headless: the activity display follows on standard output." << Qt::endl;
    korvale::app::KorvaleApp korvaleApp(baseDir);
    korvale::app::HeadlessConsole console(korvaleApp.display(), stdout);
    watchSignals(
        [&korvaleApp, &console] {
            korvaleApp.console().serverControl().stop();
            // A file that could not be written is on the display above and in the status.
            const bool written = korvaleApp.close();
            console.flush();
            QCoreApplication::exit(written ? 0 : 1);
        },
        [&korvaleApp] {
            korvaleApp.display().reopenActivityLog();
            korvaleApp.console().reloadFiles();
        });
    serverOptions.apply(parser, korvaleApp.console());
    if (parser.isSet(log)) {
        korvaleApp.console().setLogOverride();
    }
    korvaleApp.start();
    if (!korvaleApp.server().isListening()) {
        // Headless, a server that cannot listen has nothing to do: the lines above say why.
        // Its files may be those of the server that holds the port: nothing is written.
        korvaleApp.console().abandon();
        console.flush();
        return 1;
    }
    return app.exec();
}
