#include "accounts/operatorcommands.h"
#include "accounts/userstable.h"
#include "app/certificatecommand.h"
#include "app/commandline.h"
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

namespace app = korvale::app;
namespace accounts = korvale::accounts;

// Standard output and standard error of a command.
struct Terminal {
    QTextStream out{stdout};
    QTextStream err{stderr};
};

// The base folder a command works in, with the default site installed in it; none, with the
// reason on standard error, when the site cannot be installed.
std::optional<QString> preparedBaseFolder(const std::optional<QString>& base, Terminal& t) {
    const QString baseDir = base.value_or(app::defaultDataFolder());
    QString error;
    if (!app::installDefaultSite(baseDir + QStringLiteral("/WebServData"), &error)) {
        t.err << "korvale: " << error << Qt::endl;
        return std::nullopt;
    }
    return baseDir;
}

// An operator command on the program as a start would configure it: the same settings, users
// file and document folder.
int runOnConfiguredProgram(
    const std::optional<QString>& base, Terminal& t,
    const std::function<int(app::KorvaleApp& korvaleApp, const QString& usersFile)>& command) {
    const std::optional<QString> baseDir = preparedBaseFolder(base, t);
    if (!baseDir) {
        return 1;
    }
    app::KorvaleApp korvaleApp(*baseDir);
    korvaleApp.console().loadConfiguration();
    return command(korvaleApp, korvaleApp.console().usersFile());
}

int run(const app::AddUser& c, Terminal& t) {
    return runOnConfiguredProgram(c.base, t, [&](app::KorvaleApp& k, const QString& usersFile) {
        return accounts::runAddUserCommand(
            k.users(), usersFile, k.settings().snapshot()->documentFolder(), c.name,
            accounts::promptPasswordOnTerminal, accounts::promptLineOnTerminal, t.out);
    });
}

int run(const app::SetPassword& c, Terminal& t) {
    return runOnConfiguredProgram(c.base, t, [&](app::KorvaleApp& k, const QString& usersFile) {
        return accounts::runSetPasswordCommand(k.users(), usersFile, c.name,
                                               accounts::promptPasswordOnTerminal, t.out);
    });
}

int run(const app::SetEmail& c, Terminal& t) {
    return runOnConfiguredProgram(c.base, t, [&](app::KorvaleApp& k, const QString& usersFile) {
        return accounts::runSetEmailCommand(k.users(), usersFile, c.name, c.address, t.out);
    });
}

int run(const app::SetNotify& c, Terminal& t) {
    return runOnConfiguredProgram(c.base, t, [&](app::KorvaleApp& k, const QString& usersFile) {
        return accounts::runNotifyCommand(k.users(), usersFile, c.name, c.choice, t.out);
    });
}

int run(const app::RebuildGallery& c, Terminal& t) {
    return runOnConfiguredProgram(c.base, t, [&](app::KorvaleApp& k, const QString&) {
        app::RebuildOptions options;
        options.withSized = c.withPreviews;
        return app::runRebuildGalleryCommand(k.settings(), c.user, options, t.out, t.err);
    });
}

int run(const app::EmptyTrash& c, Terminal& t) {
    return runOnConfiguredProgram(c.base, t, [&](app::KorvaleApp& k, const QString&) {
        return app::runEmptyTrashCommand(k.settings(), k.users(), c.user, t.out, t.err);
    });
}

int run(const app::MakeCertificate& c, Terminal& t) {
    const QString baseDir = c.base.value_or(app::defaultDataFolder());
    if (!QDir().mkpath(baseDir)) {
        t.err << "korvale: cannot make the folder " << baseDir << Qt::endl;
        return 1;
    }
    return app::runMakeCertificateCommand(baseDir, c.names, t.out, t.err);
}

int run(const app::MakeStill& c, Terminal& t) {
    QString why;
    const int status = korvale::framegrab::StillModule::makeStillCommand(c.video, c.out, &why);
    t.err << why;
    t.err.flush();
    return status;
}

int run(const app::MakeThumbnail& c, Terminal& t) {
    return app::runMakeThumbnailCommand(c.picture, c.out, c.height, t.err);
}

int run(const app::ShowHelp& c, Terminal&) {
    std::fputs(c.text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return 0;
}

int run(const app::ShowVersion&, Terminal& t) {
    t.out << QCoreApplication::applicationName() << ' ' << QCoreApplication::applicationVersion()
          << Qt::endl;
    return 0;
}

int run(const app::BadCommandLine& c, Terminal& t) {
    t.err << c.message << Qt::endl;
    return app::kBadCommandLineStatus;
}

// The command line's ports, certificate files and --log, over the stored settings.
void applyOverrides(const app::RunServer& c, korvale::console::ConsoleModel& console) {
    using korvale::settings::Setting;
    if (c.overrides.port) {
        console.setOverride(Setting::Port, QString::number(*c.overrides.port));
    }
    if (c.overrides.httpsPort) {
        console.setOverride(Setting::HttpsPort, QString::number(*c.overrides.httpsPort));
    }
    if (c.overrides.certificateFile) {
        console.setOverride(Setting::TlsCertificateFile, *c.overrides.certificateFile);
    }
    if (c.overrides.keyFile) {
        console.setOverride(Setting::TlsKeyFile, *c.overrides.keyFile);
    }
    if (c.log) {
        console.setLogOverride();
    }
    if (c.resetUsers) {
        console.setResetUsers();
    }
}

void reopenFiles(app::KorvaleApp& korvaleApp) {
    korvaleApp.display().reopenActivityLog();
    korvaleApp.console().reloadFiles();
}

int runWindowed(const QString& baseDir, const app::RunServer& c) {
    app::KorvaleApp korvaleApp(baseDir);
    korvale::ui::MainWindow window(korvaleApp);
    watchSignals([&window] { window.close(); }, [&korvaleApp] { reopenFiles(korvaleApp); });
    applyOverrides(c, korvaleApp.console());
    return korvale::ui::runMainWindow(window);
}

int runHeadless(const QString& baseDir, const app::RunServer& c, Terminal& t) {
    t.out << "Korvale runs headless: the activity display follows on standard output." << Qt::endl;
    app::KorvaleApp korvaleApp(baseDir);
    app::HeadlessConsole console(korvaleApp.display(), stdout);
    watchSignals(
        [&korvaleApp, &console] {
            korvaleApp.console().serverControl().stop();
            // A file that could not be written is on the display above and in the status.
            const bool written = korvaleApp.close();
            console.flush();
            QCoreApplication::exit(written ? 0 : 1);
        },
        [&korvaleApp] { reopenFiles(korvaleApp); });
    applyOverrides(c, korvaleApp.console());
    korvaleApp.start();
    if (!korvaleApp.server().isListening()) {
        // Headless, a server that cannot listen has nothing to do: the lines above say why.
        // Its files may be those of the server that holds the port: nothing is written.
        korvaleApp.console().abandon();
        console.flush();
        return 1;
    }
    return QCoreApplication::exec();
}

// The window opens when the application can show it: a QApplication was made for this run.
int runServer(const app::RunServer& c, bool withWindow, Terminal& t) {
    const std::optional<QString> baseDir = preparedBaseFolder(c.base, t);
    if (!baseDir) {
        return 1;
    }
    return withWindow ? runWindowed(*baseDir, c) : runHeadless(*baseDir, c, t);
}

}  // namespace

int main(int argc, char* argv[]) {
    // The plain UNIX event dispatcher serves many connections with less work per wake-up than
    // the GLib one; a run without a window has no use for GLib's loop.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
    }
    QStringList rawArguments;
    for (int i = 0; i < argc; ++i) {
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    }
    const bool withWindow = app::mayOpenWindow(rawArguments) && korvale::ui::displayReachable();
    const std::unique_ptr<QCoreApplication> application =
        korvale::ui::makeApplication(argc, argv, withWindow);
    QCoreApplication::setApplicationName(QStringLiteral("korvale"));
    QCoreApplication::setApplicationVersion(korvale::console::programVersion());

    // The window's application takes its own options (-display, -platform...) off the list.
    const app::Command command = app::parseCommandLine(QCoreApplication::arguments());
    Terminal terminal;
    return std::visit(
        [&](const auto& c) {
            if constexpr (std::is_same_v<std::decay_t<decltype(c)>, app::RunServer>) {
                return runServer(c, withWindow, terminal);
            } else {
                return run(c, terminal);
            }
        },
        command);
}
