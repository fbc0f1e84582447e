/*
 * Turns the program's arguments into one Command value: a help or version request, a
 * BadCommandLine message, one of the stand-alone commands, or RunServer with its port and TLS
 * overrides. parseCommandLine lets QCommandLineParser read the options held by Options, then
 * checks the positional arguments and builds the still and thumbnail commands. It validates the
 * two ports, makes file paths absolute and lets baseFolderCommand pick among the commands that use
 * the base folder. mayOpenWindow answers a narrower question from the raw arguments without
 * parsing them.
 */
#include "app/commandline.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>

namespace korvale::app {

namespace {

// Given to the parser as the application description, so it heads the --help text above the
// generated option list.
const QString kDescription = QStringLiteral(
    "Korvale, a light personal media cloud.\n\n"
    "  korvale [--headless] [--base DIR] [--port N] [--log] [--reset-users]\n"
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
    "                                                  trash now");

// The names QCommandLineParser gives the help and version options.
const QStringList kHelpAndVersionNames = {QStringLiteral("h"), QStringLiteral("help"),
                                          QStringLiteral("help-all"), QStringLiteral("v"),
                                          QStringLiteral("version")};

constexpr uint kHighestPort = 65535;

// Every option of the program, in the order --help lists them.
struct Options {
    // Options built with a third argument take a value named by it, such as N or FILE; height also
    // has the default value "128".
    QCommandLineOption headless{QStringLiteral("headless"),
                                QStringLiteral("Run without a window; the activity display goes "
                                               "to standard output.")};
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
    // makeCertificate takes no value of its own. Its names come from the positional arguments,
    // which parseCommandLine accepts in any number for it.
    QCommandLineOption makeCertificate{
        QStringLiteral("make-certificate"),
        QStringLiteral("Write a self-signed certificate and its key for HTTPS into the base folder "
                       "for this machine's names and addresses and the NAMEs given (positional "
                       "arguments), print its fingerprint and exit.")};
    QCommandLineOption base{
        QStringLiteral("base"),
        QStringLiteral("Folder of Korvale.ini, Korvale.log and "
                       "WebServData (default: the program's folder when it holds them or is "
                       "writable, else ~/.local/share/korvale)."),
        QStringLiteral("DIR")};
    QCommandLineOption makeStill{
        QStringLiteral("make-still"),
        QStringLiteral("Make the 220 x 128 still of VIDEO into OUT.jpg (the second positional "
                       "argument) and exit."),
        QStringLiteral("VIDEO")};
    QCommandLineOption makeThumbnail{
        QStringLiteral("make-thumbnail"),
        QStringLiteral("Make the thumbnail of PICTURE into OUT.jpg (the second positional "
                       "argument) and exit."),
        QStringLiteral("PICTURE")};
    // Because of the default "128", value(height) answers "128" when --height is absent, so
    // --make-thumbnail always has a height to parse.
    QCommandLineOption height{
        QStringLiteral("height"),
        QStringLiteral("The thumbnail height for --make-thumbnail (default: 128)."),
        QStringLiteral("N"), QStringLiteral("128")};
    QCommandLineOption rebuildGallery{
        QStringLiteral("rebuild-gallery"),
        QStringLiteral("Make the missing thumbnails, stills, screen previews and double-height "
                       "thumbnails of the originals in every user folder (or in USER's, the "
                       "positional argument) on every core and exit; stopped with Ctrl-C, it "
                       "goes on where it stopped when run again.")};
    QCommandLineOption noPreviews{
        QStringLiteral("no-previews"),
        QStringLiteral("With --rebuild-gallery: make the thumbnails and stills only, not the "
                       "screen previews and double-height thumbnails.")};
    QCommandLineOption emptyTrash{
        QStringLiteral("empty-trash"),
        QStringLiteral("Remove every deleted file kept in the trash of every user folder (or of "
                       "USER's, the positional argument) now, print what was removed and exit.")};
    QCommandLineOption addUser{
        QStringLiteral("add-user"),
        QStringLiteral("Add a user (the password is asked on the terminal), create the user's "
                       "folder and exit."),
        QStringLiteral("NAME")};
    QCommandLineOption setPassword{
        QStringLiteral("set-password"),
        QStringLiteral("Set a user's password (asked on the terminal) and exit."),
        QStringLiteral("NAME")};
    QCommandLineOption setEmail{
        QStringLiteral("set-email"),
        QStringLiteral("Set a user's e-mail address to ADDRESS (the positional argument; \"\" for "
                       "none) and exit."),
        QStringLiteral("NAME")};
    QCommandLineOption notify{
        QStringLiteral("notify"),
        QStringLiteral("Mail a user of new uploads into their folder (on) or not (off, the "
                       "positional argument) and exit."),
        QStringLiteral("NAME")};
    QCommandLineOption log{
        QStringLiteral("log"),
        QStringLiteral("Write the activity display to Korvale.log in the base folder too; kept "
                       "in Korvale.ini at exit.")};
    QCommandLineOption resetUsers{
        QStringLiteral("reset-users"),
        QStringLiteral("Start with the shipped accounts admin and guest although users.txt is "
                       "missing where the base folder had users (users.txt.bak, users.txt.marker "
                       "or records in Sessions.ini). Without it such a start is refused: restore "
                       "users.txt from users.txt.bak instead to keep the users.")};

    // The options whose run needs no window: --headless and the commands other than the server.
    QList<const QCommandLineOption*> withoutWindow() const {
        // Lists headless and every command option other than the server run; mayOpenWindow
        // collects these options' names.
        return {&headless,   &makeCertificate, &makeStill,   &makeThumbnail, &rebuildGallery,
                &emptyTrash, &addUser,         &setPassword, &setEmail,      &notify};
    }

    void addTo(QCommandLineParser& parser) const {
        // Registers every member. An option left out here would be unknown to the parser, and
        // parse would fail for arguments naming it.
        parser.addOptions({headless, port, httpsPort, certificate, key, makeCertificate, base,
                           makeStill, makeThumbnail, height, rebuildGallery, noPreviews, emptyTrash,
                           addUser, setPassword, setEmail, notify, log, resetUsers});
    }
};

// The port an option names, or the line that refuses it.
std::variant<std::optional<quint16>, BadCommandLine> portOption(const QCommandLineParser& parser,
                                                                const QCommandLineOption& option) {
    // An absent option gives an empty optional rather than an error.
    if (!parser.isSet(option)) {
        return std::optional<quint16>();
    }
    bool ok = false;
    const uint number = parser.value(option).toUInt(&ok);
    // toUInt fails on "", "abc" and "-1", while "0" and "65536" parse but fall outside the range.
    // Example: --https-port 70000 gives "korvale: --https-port takes a number from 1 to 65535, not
    // '70000'".
    if (!ok || number < 1 || number > kHighestPort) {
        return BadCommandLine{QStringLiteral("korvale: --") + option.names().first() +
                              QStringLiteral(" takes a number from 1 to 65535, not '") +
                              parser.value(option) + QLatin1Char('\'')};
    }
    return std::optional<quint16>(static_cast<quint16>(number));
}

std::optional<QString> absoluteFile(const QCommandLineParser& parser,
                                    const QCommandLineOption& option) {
    if (!parser.isSet(option)) {
        return std::nullopt;
    }
    // A relative path is resolved against the current directory at parse time, so --tls-cert
    // cert.pem run from /srv gives /srv/cert.pem.
    return QFileInfo(parser.value(option)).absoluteFilePath();
}

// The command named by options that take the base folder, once the ports are known good.
Command baseFolderCommand(const QCommandLineParser& parser, const Options& o,
                          const ServerOverrides& overrides) {
    const QStringList positional = parser.positionalArguments();
    // --base is made absolute the same way; when absent it stays empty.
    const std::optional<QString> base =
        parser.isSet(o.base) ? std::optional(QDir(parser.value(o.base)).absolutePath())
                             : std::nullopt;
    // When several commands are given, the first in this order wins: --make-certificate,
    // --add-user, --set-email, --notify, --set-password, --rebuild-gallery, --empty-trash. With
    // none of them the server runs.
    if (parser.isSet(o.makeCertificate)) {
        return MakeCertificate{base, positional};
    }
    if (parser.isSet(o.addUser)) {
        return AddUser{base, parser.value(o.addUser)};
    }
    if (parser.isSet(o.setEmail)) {
        // positional.value(0) gives an empty string when there is no positional argument; for
        // --set-email and --notify, parseCommandLine has already required exactly one.
        return SetEmail{base, parser.value(o.setEmail), positional.value(0)};
    }
    if (parser.isSet(o.notify)) {
        return SetNotify{base, parser.value(o.notify), positional.value(0)};
    }
    if (parser.isSet(o.setPassword)) {
        return SetPassword{base, parser.value(o.setPassword)};
    }
    if (parser.isSet(o.rebuildGallery)) {
        // --no-previews is read only here, so with other commands it is accepted and ignored.
        return RebuildGallery{base, positional.value(0), !parser.isSet(o.noPreviews)};
    }
    if (parser.isSet(o.emptyTrash)) {
        return EmptyTrash{base, positional.value(0)};
    }
    // Only RunServer carries the port and TLS overrides; the other commands drop them.
    return RunServer{parser.isSet(o.headless), base, overrides, parser.isSet(o.log),
                     parser.isSet(o.resetUsers)};
}

}  // namespace

Command parseCommandLine(const QStringList& arguments) {
    const Options o;
    QCommandLineParser parser;
    parser.setApplicationDescription(kDescription);
    // addHelpOption and addVersionOption return their options so that isSet can test them below;
    // the help test also accepts "help-all".
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    o.addTo(parser);

    // parse fails on an unknown option or a missing option value, and errorText names the cause;
    // the hint about --help is appended.
    if (!parser.parse(arguments)) {
        return BadCommandLine{parser.errorText() + QStringLiteral(" Try 'korvale --help'.")};
    }
    // Help and version are answered before any other check, so "korvale --help --port 0" shows the
    // help rather than refusing the port.
    if (parser.isSet(help) || parser.isSet(QStringLiteral("help-all"))) {
        return ShowHelp{parser.helpText()};
    }
    if (parser.isSet(version)) {
        return ShowVersion{};
    }

    const QStringList positional = parser.positionalArguments();
    // These are the commands whose values may come from positional arguments. Without one of
    // these, or --rebuild-gallery or --empty-trash, any positional argument is refused.
    const bool takesPositional = parser.isSet(o.makeStill) || parser.isSet(o.makeThumbnail) ||
                                 parser.isSet(o.setEmail) || parser.isSet(o.notify) ||
                                 parser.isSet(o.makeCertificate);
    if ((parser.isSet(o.setEmail) || parser.isSet(o.notify)) && positional.size() != 1) {
        return BadCommandLine{
            QStringLiteral("korvale: usage: korvale [--base DIR] --set-email NAME ADDRESS, or "
                           "korvale [--base DIR] --notify NAME on|off")};
    }
    // With --rebuild-gallery or --empty-trash, more than one positional argument is refused.
    // Otherwise any positional argument is refused unless a command above takes them, so "korvale
    // photos" gives "korvale: unexpected argument 'photos' (see korvale --help)".
    if (parser.isSet(o.rebuildGallery) || parser.isSet(o.emptyTrash)
            ? positional.size() > 1
            : !takesPositional && !positional.isEmpty()) {
        return BadCommandLine{QStringLiteral("korvale: unexpected argument '") +
                              positional.first() + QStringLiteral("' (see korvale --help)")};
    }
    // --make-still and --make-thumbnail return before the ports are checked, so port options given
    // with them are not validated.
    if (parser.isSet(o.makeStill)) {
        if (positional.size() != 1) {
            return BadCommandLine{
                QStringLiteral("korvale: --make-still VIDEO needs the picture to write: "
                               "korvale --make-still VIDEO OUT.jpg")};
        }
        return MakeStill{parser.value(o.makeStill), positional.first()};
    }
    if (parser.isSet(o.makeThumbnail)) {
        bool ok = false;
        // With no --height, the default "128" is parsed; "abc" fails toInt and gives the usage
        // line.
        const int thumbnailHeight = parser.value(o.height).toInt(&ok);
        if (positional.size() != 1 || !ok) {
            return BadCommandLine{QStringLiteral(
                "korvale: usage: korvale --make-thumbnail PICTURE OUT.jpg [--height N]")};
        }
        return MakeThumbnail{parser.value(o.makeThumbnail), positional.first(), thumbnailHeight};
    }

    // Ports and TLS files are checked for every command that reaches this point, so "--add-user
    // anna --port 0" is refused.
    ServerOverrides overrides;
    // Both ports go through portOption, and the first refusal is returned, --port before
    // --https-port. An accepted value is written through the paired pointer into overrides.
    for (const auto& [option, port] :
         {std::pair{&o.port, &overrides.port}, std::pair{&o.httpsPort, &overrides.httpsPort}}) {
        auto checked = portOption(parser, *option);
        if (auto* refused = std::get_if<BadCommandLine>(&checked)) {
            return *refused;
        }
        *port = std::get<std::optional<quint16>>(checked);
    }
    overrides.certificateFile = absoluteFile(parser, o.certificate);
    overrides.keyFile = absoluteFile(parser, o.key);
    return baseFolderCommand(parser, o, overrides);
}

bool mayOpenWindow(const QStringList& arguments) {
    const Options o;
    QStringList names = kHelpAndVersionNames;
    for (const QCommandLineOption* option : o.withoutWindow()) {
        names += option->names();
    }
    // arguments.mid(1) skips the program name. Each argument is cut at its first "=" and compared
    // with the "--" and "-" forms of every name: "--add-user=anna" and "-h" give false, while
    // "--port=8080" does not.
    for (const QString& argument : arguments.mid(1)) {
        const QString asked = argument.section(QLatin1Char('='), 0, 0);
        for (const QString& name : names) {
            if (asked == QStringLiteral("--") + name || asked == QLatin1Char('-') + name) {
                // One match anywhere is enough, whatever the other arguments are.
                return false;
            }
        }
    }
    return true;
}

}  // namespace korvale::app
