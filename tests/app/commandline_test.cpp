/*
 * Checks that parseCommandLine turns each argument list into the expected Command alternative,
 * with the exact refusal text for wrong ones. It also checks that the help text names certain
 * options, and that mayOpenWindow agrees with the parsed command. One table of cases drives both
 * the parser test and the window test, so a row added there is checked by both. The help test
 * makes a QCoreApplication before it asks for help; the other two tests parse without one.
 */
#include "app/commandline.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

using namespace korvale::app;

namespace {

// Both functions under test take an argv-style list whose first entry is the program. For example
// {"--port", "0"} becomes {"korvale", "--port", "0"}.
QStringList withProgram(const QStringList& arguments) {
    return QStringList{QStringLiteral("korvale")} + arguments;
}

// The parser is expected to make relative paths absolute against the working folder: "--base data"
// and "--tls-cert c.pem" become full paths, while "/etc/k.pem" stays as given.
QString inCurrentFolder(const QString& name) {
    return QDir::current().absoluteFilePath(name);
}

// A row holds the arguments without the program name and the whole Command expected. The
// comparison is operator== on the variant, so every field of the alternative must match, not only
// its kind.
struct Case {
    QStringList arguments;
    Command expected;
};

// The commands of ordinary command lines, and the refusals of wrong ones with their exact text.
const std::vector<Case>& cases() {
    // This is a function-local static, built on the first call and shared by two tests. The port
    // rows test both edges: 1 and 65535 are taken, 0 and 65536 are refused.
    static const std::vector<Case> table = {
        {{}, RunServer{}},
        {{"--headless", "--port", "8080", "--log"},
         RunServer{true, std::nullopt, ServerOverrides{8080, {}, {}, {}}, true}},
        {{"--port=65535", "--https-port", "1", "--tls-cert", "c.pem", "--tls-key", "/etc/k.pem",
          "--base", "data"},
         RunServer{false, inCurrentFolder("data"),
                   ServerOverrides{65535, 1, inCurrentFolder("c.pem"), "/etc/k.pem"}, false}},
        {{"--port", "0"},
         BadCommandLine{"korvale: --port takes a number from 1 to 65535, not '0'"}},
        {{"--headless", "--https-port", "65536"},
         BadCommandLine{"korvale: --https-port takes a number from 1 to 65535, not '65536'"}},
        {{"--port", "http"},
         BadCommandLine{"korvale: --port takes a number from 1 to 65535, not 'http'"}},
        {{"--bogus"}, BadCommandLine{"Unknown option 'bogus'. Try 'korvale --help'."}},
        {{"-x"}, BadCommandLine{"Unknown option 'x'. Try 'korvale --help'."}},
        {{"--base"}, BadCommandLine{"Missing value after '--base'. Try 'korvale --help'."}},
        {{"--add-user"}, BadCommandLine{"Missing value after '--add-user'. Try 'korvale --help'."}},
        {{"stray"}, BadCommandLine{"korvale: unexpected argument 'stray' (see korvale --help)"}},
        {{"--make-certificate", "nas.home", "192.168.1.20", "--base", "/srv/k"},
         MakeCertificate{"/srv/k", {"nas.home", "192.168.1.20"}}},
        {{"--make-certificate"}, MakeCertificate{}},
        {{"--add-user", "ann"}, AddUser{std::nullopt, "ann"}},
        {{"--add-user", "ann", "extra"},
         BadCommandLine{"korvale: unexpected argument 'extra' (see korvale --help)"}},
        // The ports are checked for every command that works in the base folder.
        {{"--add-user", "ann", "--port", "x"},
         BadCommandLine{"korvale: --port takes a number from 1 to 65535, not 'x'"}},
        {{"--base", "/srv/k", "--set-password", "ann"}, SetPassword{"/srv/k", "ann"}},
        {{"--set-email", "ann", "ann@example.org"},
         SetEmail{std::nullopt, "ann", "ann@example.org"}},
        {{"--set-email", "ann", ""}, SetEmail{std::nullopt, "ann", ""}},
        {{"--set-email", "ann"},
         BadCommandLine{"korvale: usage: korvale [--base DIR] --set-email NAME ADDRESS, or "
                        "korvale [--base DIR] --notify NAME on|off"}},
        {{"--notify", "ann", "off"}, SetNotify{std::nullopt, "ann", "off"}},
        {{"--notify", "ann", "on", "now"},
         BadCommandLine{"korvale: usage: korvale [--base DIR] --set-email NAME ADDRESS, or "
                        "korvale [--base DIR] --notify NAME on|off"}},
        {{"--rebuild-gallery"}, RebuildGallery{}},
        {{"--rebuild-gallery", "ann", "--no-previews"}, RebuildGallery{std::nullopt, "ann", false}},
        {{"--rebuild-gallery", "ann", "bob"},
         BadCommandLine{"korvale: unexpected argument 'ann' (see korvale --help)"}},
        {{"--empty-trash", "bob"}, EmptyTrash{std::nullopt, "bob"}},
        {{"--empty-trash"}, EmptyTrash{}},
        {{"--make-still", "clip.mp4", "still.jpg"}, MakeStill{"clip.mp4", "still.jpg"}},
        {{"--make-still", "clip.mp4"},
         BadCommandLine{"korvale: --make-still VIDEO needs the picture to write: "
                        "korvale --make-still VIDEO OUT.jpg"}},
        // The picture commands use neither the base folder nor the ports.
        {{"--make-still", "clip.mp4", "still.jpg", "--port", "0"},
         MakeStill{"clip.mp4", "still.jpg"}},
        {{"--make-thumbnail", "p.jpg", "t.jpg"}, MakeThumbnail{"p.jpg", "t.jpg", 128}},
        {{"--make-thumbnail", "p.jpg", "t.jpg", "--height", "256"},
         MakeThumbnail{"p.jpg", "t.jpg", 256}},
        {{"--make-thumbnail", "p.jpg", "t.jpg", "--height", "tall"},
         BadCommandLine{"korvale: usage: korvale --make-thumbnail PICTURE OUT.jpg [--height N]"}},
        {{"--make-thumbnail", "p.jpg"},
         BadCommandLine{"korvale: usage: korvale --make-thumbnail PICTURE OUT.jpg [--height N]"}},
        // Where several commands are named, the first in the documented order runs.
        {{"--empty-trash", "--add-user", "ann"}, AddUser{std::nullopt, "ann"}},
        {{"--set-password", "ann", "--set-email", "bob", "b@example.org"},
         SetEmail{std::nullopt, "bob", "b@example.org"}},
        {{"--version"}, ShowVersion{}},
        {{"-v", "--bogus"}, BadCommandLine{"Unknown option 'bogus'. Try 'korvale --help'."}},
    };
    return table;
}

// Gives the failing row its name in gtest's output; for example {"--port", "0"} reads "korvale
// --port 0".
std::string label(const QStringList& arguments) {
    return ("korvale " + arguments.join(QLatin1Char(' '))).toStdString();
}

}  // namespace

TEST(CommandLine, ArgumentsGiveTheirCommand) {
    for (const Case& c : cases()) {
        const Command command = parseCommandLine(withProgram(c.arguments));
        // The alternative's index is compared first, so a wrong kind of command is reported on its
        // own before the equality that follows.
        EXPECT_EQ(command.index(), c.expected.index()) << label(c.arguments);
        EXPECT_TRUE(command == c.expected) << label(c.arguments);
        // Comparing the messages as std::string makes gtest print both texts on a mismatch, where
        // the EXPECT_TRUE above would only report false.
        if (const auto* bad = std::get_if<BadCommandLine>(&command)) {
            EXPECT_EQ(bad->message.toStdString(),
                      std::get<BadCommandLine>(c.expected).message.toStdString());
        }
    }
}

TEST(CommandLine, HelpListsEveryCommand) {
    // QCoreApplication takes argc by reference and non-const argv entries, so both are writable
    // locals, with a null after the one name. The application lives through the loop, so the help
    // text is built while it exists.
    int argc = 1;
    char name[] = "korvale";
    char* argv[] = {name, nullptr};
    const QCoreApplication application(argc, argv);
    // All three spellings must give ShowHelp, and each text must contain every listed substring.
    for (const char* asked : {"--help", "-h", "--help-all"}) {
        const Command command = parseCommandLine(withProgram({asked}));
        ASSERT_TRUE(std::holds_alternative<ShowHelp>(command)) << asked;
        const QString text = std::get<ShowHelp>(command).text;
        for (const char* shown : {"--set-email NAME ADDRESS", "--make-certificate [NAME...]",
                                  "--tls-key <FILE>", "--no-previews", "--empty-trash"}) {
            EXPECT_TRUE(text.contains(QLatin1String(shown))) << asked << ": " << shown;
        }
    }
}

// A run that is not the server's, or the server's with --headless, is told apart before the
// application object is made, from the same options the parser knows.
TEST(CommandLine, OnlyTheServerWithoutHeadlessMayOpenTheWindow) {
    // This reuses the parser's table. Rows expected to be refused are skipped. For every other
    // row, the window may open exactly when the command is RunServer without headless.
    for (const Case& c : cases()) {
        if (std::holds_alternative<BadCommandLine>(c.expected)) {
            continue;
        }
        const auto* server = std::get_if<RunServer>(&c.expected);
        EXPECT_EQ(mayOpenWindow(withProgram(c.arguments)), server != nullptr && !server->headless)
            << label(c.arguments);
    }
    // These spellings are not in the table. A single-dash "-headless" and the "=" form of a
    // command both keep the window shut, as do the help and version flags. A bare "headless" is
    // not an option, so it does not.
    const struct {
        QStringList arguments;
        bool mayOpen;
    } spellings[] = {
        {{"-headless"}, false},  {{"--add-user=ann"}, false},
        {{"-h"}, false},         {{"--help-all"}, false},
        {{"-v"}, false},         {{"--log", "--base", "x"}, true},
        {{"--port=8080"}, true}, {{"headless"}, true},
    };
    for (const auto& s : spellings) {
        EXPECT_EQ(mayOpenWindow(withProgram(s.arguments)), s.mayOpen) << label(s.arguments);
    }
}
