/*
 * Runs the operator's account commands: each loads the users file into the table, checks its
 * input, changes or appends one row and saves, writing messages to `out` and returning 0 or 1.
 * Passwords come through a PasswordPrompt, asked twice and checked by passwordProblem;
 * promptPasswordOnTerminal supplies one with echo off. The terminal state lives in file-level
 * globals so a SIGINT or SIGTERM handler can restore it, put back the earlier handlers and raise
 * the signal again.
 */
#include "accounts/operatorcommands.h"

#include "accounts/userrules.h"
#include "accounts/usersfile.h"
#include "accounts/userstable.h"
#include "platform/text/controlchars.h"

#include <QDir>

#include <csignal>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace korvale::accounts {

namespace {

constexpr QLatin1StringView kPasswordPrompt("Password for %1: ");
constexpr QLatin1StringView kRepeatPrompt("Repeat the password: ");
constexpr QLatin1StringView kEmailPrompt("E-mail address for %1 (may be empty): ");

// Terminal state to restore if a signal ends the program while echo is off.
struct termios gSavedTerminal;
// Set only when switching echo off succeeded; being sig_atomic_t, it can be read safely from the
// signal handler, which restores the terminal only when it is set.
volatile std::sig_atomic_t gEchoOff = 0;
struct sigaction gOldInt;
struct sigaction gOldTerm;

// Restores the terminal and the earlier SIGINT and SIGTERM handlers, then raises the same signal
// so it takes its usual effect under the old handler.
void restoreEchoAndReraise(int signal) {
    if (gEchoOff) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    }
    ::sigaction(SIGINT, &gOldInt, nullptr);
    ::sigaction(SIGTERM, &gOldTerm, nullptr);
    ::raise(signal);
}

std::optional<QString> readLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    // A trailing carriage return from CRLF input is dropped, so "pw\r\n" reads as "pw".
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return QString::fromStdString(line);
}

std::optional<QString> askTwice(const QString& name, const PasswordPrompt& prompt,
                                QTextStream& out) {
    // Only the first answer is checked against the password rules; the second just has to equal
    // it. Ended input at either prompt refuses.
    const auto first = prompt(QString(kPasswordPrompt).arg(name));
    if (!first) {
        out << "No password given.\n";
        return std::nullopt;
    }
    if (const auto problem = passwordProblem(*first)) {
        out << *problem << "\n";
        return std::nullopt;
    }
    const auto second = prompt(kRepeatPrompt);
    if (!second || *second != *first) {
        out << "The passwords do not match.\n";
        return std::nullopt;
    }
    return first;
}

bool loadForChange(UsersTable& table, const QString& usersFile, QTextStream& out) {
    const UsersFileResult loaded = loadUsersFile(table, usersFile);
    // Only a non-empty error refuses; any result without error text lets the command go on with
    // the table as loaded.
    if (!loaded.error.isEmpty()) {
        out << "Cannot use " << usersFile << ": " << loaded.error << "\n";
        return false;
    }
    return true;
}

bool save(UsersTable& table, const QString& usersFile, QTextStream& out) {
    QString error;
    if (!saveUsersFile(table, usersFile, &error)) {
        out << "Cannot write " << usersFile << ": " << error << "\n";
        return false;
    }
    return true;
}

// Why `address` cannot be a user's e-mail address, or nothing. Empty is allowed: no mail.
std::optional<QString> emailProblem(const QString& address) {
    if (address.isEmpty()) {
        return std::nullopt;
    }
    if (address.size() > UsersTable::kMaxFieldLength) {
        return QStringLiteral("it is longer than %1 characters").arg(UsersTable::kMaxFieldLength);
    }
    for (const QChar c : address) {
        if (c.isSpace() || c.category() == QChar::Other_Control ||
            c.category() == QChar::Other_Format) {
            return QStringLiteral("it holds a blank or a control character");
        }
    }
    // The last "@" needs something before and after it: "@x" and "x@" refuse, as does an address
    // without "@" (at is -1); "a@b@c" passes.
    const qsizetype at = address.lastIndexOf(u'@');
    if (at <= 0 || at == address.size() - 1) {
        return QStringLiteral("it is not NAME@DOMAIN");
    }
    return std::nullopt;
}

// Loads `usersFile`, lets `change` alter the row named `name` and saves. 0 on success, else 1.
int changeRow(UsersTable& table, const QString& usersFile, const QString& name, QTextStream& out,
              const std::function<void(UserRow&)>& change, const QString& done) {
    if (!loadForChange(table, usersFile, out)) {
        return 1;
    }
    const qsizetype index = table.findUser(name);
    if (index < 0) {
        out << "No user named \"" << name << "\".\n";
        return 1;
    }
    // The row is copied, changed by the callback and written back through updateRow.
    UserRow row = table.row(index);
    change(row);
    table.updateRow(index, row);
    if (!save(table, usersFile, out)) {
        return 1;
    }
    // `done` holds %1, filled with the row's stored user name, which may differ in letter case
    // from the name given.
    out << done.arg(row.username) << "\n";
    return 0;
}

}  // namespace

std::optional<QString> promptLineOnTerminal(const QString& prompt) {
    std::cerr << prompt.toStdString() << std::flush;
    return readLine();
}

std::optional<QString> promptPasswordOnTerminal(const QString& prompt) {
    std::cerr << prompt.toStdString() << std::flush;
    struct termios quiet;
    // Echo handling applies only when standard input is a terminal whose settings could be read;
    // piped input is read as it comes.
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
    if (terminal) {
        // The handlers are installed before echo goes off, so there is no moment with echo off and
        // no restore in place.
        struct sigaction restore = {};
        restore.sa_handler = restoreEchoAndReraise;
        ::sigaction(SIGINT, &restore, &gOldInt);
        ::sigaction(SIGTERM, &restore, &gOldTerm);
        quiet = gSavedTerminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also discards unread input typed before the change, so nothing typed with echo
        // on is taken as the password.
        gEchoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
    }
    const auto line = readLine();
    if (terminal) {
        if (gEchoOff) {
            ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
            gEchoOff = 0;
        }
        ::sigaction(SIGINT, &gOldInt, nullptr);
        ::sigaction(SIGTERM, &gOldTerm, nullptr);
        std::cerr << '\n';  // the Enter key was not echoed
    }
    return line;
}

int runAddUserCommand(UsersTable& table, const QString& usersFile, const QString& docRoot,
                      const QString& name, const PasswordPrompt& prompt,
                      const PasswordPrompt& askLine, QTextStream& out, bool admin) {
    // The name is checked before the file is loaded; a refused name is printed with its control
    // characters escaped.
    if (const auto problem = userNameProblem(name)) {
        out << "Refused user name \"" << escapeControlCharacters(name) << "\": " << *problem
            << ".\n";
        return 1;
    }
    if (!loadForChange(table, usersFile, out)) {
        return 1;
    }
    // A name findUser already finds is refused, and the message shows the stored spelling.
    if (const qsizetype existing = table.findUser(name); existing >= 0) {
        out << "A user named \"" << table.row(existing).username
            << "\" exists already; use --set-password.\n";
        return 1;
    }
    const auto password = askTwice(name, prompt, out);
    if (!password) {
        return 1;
    }
    // The end of the input is no address: a script may give the passwords only.
    const QString email = askLine(QString(kEmailPrompt).arg(name)).value_or(QString()).trimmed();
    if (const auto problem = emailProblem(email)) {
        out << "Refused e-mail address \"" << email << "\": " << *problem << ".\n";
        return 1;
    }
    // The folder is made before the row is added, so a failed folder leaves the table unchanged; a
    // later save failure leaves the folder in place.
    const auto folder = makeUserFolder(docRoot, name);
    if (!folder) {
        out << "Cannot create the folder " << userFolderPath(docRoot, name) << ".\n";
        return 1;
    }
    // The appended row is the last one, so size() - 1 addresses it for setPassword, which stores
    // the hash.
    table.appendRow(UserRow{admin, name, QString(), email, false});
    table.setPassword(table.size() - 1, *password);
    if (!save(table, usersFile, out)) {
        return 1;
    }
    out << "User \"" << name << "\" added, folder " << *folder << ".\n";
    return 0;
}

int runSetPasswordCommand(UsersTable& table, const QString& usersFile, const QString& name,
                          const PasswordPrompt& prompt, QTextStream& out) {
    if (!loadForChange(table, usersFile, out)) {
        return 1;
    }
    const qsizetype row = table.findUser(name);
    if (row < 0) {
        out << "No user named \"" << name << "\".\n";
        return 1;
    }
    // The prompt shows the stored spelling of the name, not the one typed.
    const auto password = askTwice(table.row(row).username, prompt, out);
    if (!password) {
        return 1;
    }
    table.setPassword(row, *password);
    if (!save(table, usersFile, out)) {
        return 1;
    }
    out << "Password of \"" << table.row(row).username << "\" changed.\n";
    return 0;
}

int runSetEmailCommand(UsersTable& table, const QString& usersFile, const QString& name,
                       const QString& address, QTextStream& out) {
    // Trimmed before the check, so " a@b " is checked and stored as "a@b".
    const QString email = address.trimmed();
    if (const auto problem = emailProblem(email)) {
        out << "Refused e-mail address \"" << email << "\": " << *problem << ".\n";
        return 1;
    }
    // For a non-empty address the message already holds the address, leaving only %1 for changeRow
    // to fill with the name.
    return changeRow(
        table, usersFile, name, out, [&email](UserRow& row) { row.email = email; },
        email.isEmpty()
            ? QStringLiteral("\"%1\" has no e-mail address now.")
            : QStringLiteral("E-mail address of \"%1\" set to ") + email + QLatin1Char('.'));
}

int runNotifyCommand(UsersTable& table, const QString& usersFile, const QString& name,
                     const QString& onOrOff, QTextStream& out) {
    // Letter case and surrounding blanks are ignored, so " ON " counts as on.
    const QString word = onOrOff.trimmed().toLower();
    if (word != u"on" && word != u"off") {
        out << "--notify takes on or off, not \"" << onOrOff << "\".\n";
        return 1;
    }
    const bool on = word == u"on";
    return changeRow(
        table, usersFile, name, out, [on](UserRow& row) { row.notify = on; },
        on ? QStringLiteral("\"%1\" is told by e-mail of new uploads.")
           : QStringLiteral("\"%1\" is no longer told of new uploads."));
}

}  // namespace korvale::accounts
