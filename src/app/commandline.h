#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace korvale::app {

// Ports and certificate files given on the command line, laid over the stored settings and
// kept in Korvale.ini at exit.
struct ServerOverrides {
    std::optional<quint16> port;
    std::optional<quint16> httpsPort;
    std::optional<QString> certificateFile;  // absolute
    std::optional<QString> keyFile;          // absolute
    bool operator==(const ServerOverrides&) const = default;
};

// In every command that has one, `base` is the --base folder made absolute; none for the
// default data folder.

// Run the server, with its window or without (--headless).
struct RunServer {
    bool headless = false;
    std::optional<QString> base;
    ServerOverrides overrides;
    bool log = false;  // --log: the activity display goes to Korvale.log too
    // --reset-users: start with the shipped accounts although users.txt is missing where the
    // base folder had users.
    bool resetUsers = false;
    bool operator==(const RunServer&) const = default;
};

struct MakeCertificate {
    std::optional<QString> base;
    QStringList names;
    bool operator==(const MakeCertificate&) const = default;
};

struct AddUser {
    std::optional<QString> base;
    QString name;
    bool operator==(const AddUser&) const = default;
};

struct SetPassword {
    std::optional<QString> base;
    QString name;
    bool operator==(const SetPassword&) const = default;
};

struct SetEmail {
    std::optional<QString> base;
    QString name;
    QString address;  // empty: none
    bool operator==(const SetEmail&) const = default;
};

struct SetNotify {
    std::optional<QString> base;
    QString name;
    QString choice;  // "on" or "off"; anything else is refused when the command runs
    bool operator==(const SetNotify&) const = default;
};

struct RebuildGallery {
    std::optional<QString> base;
    QString user;  // empty: every user folder
    bool withPreviews = true;
    bool operator==(const RebuildGallery&) const = default;
};

struct EmptyTrash {
    std::optional<QString> base;
    QString user;  // empty: every user folder
    bool operator==(const EmptyTrash&) const = default;
};

struct MakeStill {
    QString video;
    QString out;
    bool operator==(const MakeStill&) const = default;
};

struct MakeThumbnail {
    QString picture;
    QString out;
    int height = 0;
    bool operator==(const MakeThumbnail&) const = default;
};

// --help and --help-all: `text` goes to standard output, exit status 0.
struct ShowHelp {
    QString text;
    bool operator==(const ShowHelp&) const = default;
};

// --version: the program's name and version on standard output, exit status 0.
struct ShowVersion {
    bool operator==(const ShowVersion&) const = default;
};

// A command line that asks for nothing the program does: `message` goes to standard error,
// exit status 2.
struct BadCommandLine {
    QString message;
    bool operator==(const BadCommandLine&) const = default;
};

using Command = std::variant<RunServer, MakeCertificate, AddUser, SetPassword, SetEmail, SetNotify,
                             RebuildGallery, EmptyTrash, MakeStill, MakeThumbnail, ShowHelp,
                             ShowVersion, BadCommandLine>;

// The exit status of a BadCommandLine.
inline constexpr int kBadCommandLineStatus = 2;

// What `arguments` (the program's path first, as QCoreApplication::arguments() gives them)
// ask for. Where several commands are named, the first of make-still, make-thumbnail,
// make-certificate, add-user, set-email, notify, set-password, rebuild-gallery and empty-trash
// wins; with none, the server runs. Help text needs the application object to exist.
Command parseCommandLine(const QStringList& arguments);

// False when `arguments` name --headless, help, version or a command that runs without the
// server: such a run needs no window. Looked at before the application object exists, so that
// a run with the window gets one that can open it.
bool mayOpenWindow(const QStringList& arguments);

}  // namespace korvale::app
