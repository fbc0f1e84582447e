#pragma once

#include <QString>
#include <QTextStream>

#include <functional>
#include <optional>

namespace korvale::accounts {

class UsersTable;

// Asks for one password; nothing when the input ended.
using PasswordPrompt = std::function<std::optional<QString>(const QString& prompt)>;

// Reads a line from standard input with echo switched off when it is a terminal; the prompt
// goes to standard error. Echo is restored afterwards, also when SIGINT or SIGTERM ends the
// program at the prompt.
std::optional<QString> promptPasswordOnTerminal(const QString& prompt);

// Reads a line from standard input as typed (echo on); the prompt goes to standard error.
std::optional<QString> promptLineOnTerminal(const QString& prompt);

// `korvale --add-user NAME`: loads `usersFile` into `table` (when present; a faulty file is
// left alone and the command fails), asks the password twice through `prompt` (it must pass
// passwordProblem) and the e-mail address through `askLine` (may be empty; the end of input
// counts as empty), creates the user's folder `docRoot`/NAME, appends a non-administrator row
// (administrator when `admin`) holding the password's hash and saves the file. Messages go to
// `out`. Returns the exit status: 0 when the user was added, 1 otherwise.
int runAddUserCommand(UsersTable& table, const QString& usersFile, const QString& docRoot,
                      const QString& name, const PasswordPrompt& prompt,
                      const PasswordPrompt& askLine, QTextStream& out, bool admin = false);

// `korvale --set-email NAME ADDRESS`: the row named NAME (letter case ignored) gets ADDRESS
// ("" for none), after the same check as --add-user's. 0 on success, else 1.
int runSetEmailCommand(UsersTable& table, const QString& usersFile, const QString& name,
                       const QString& address, QTextStream& out);

// `korvale --notify NAME on|off`: whether NAME is mailed of uploads into their folder.
int runNotifyCommand(UsersTable& table, const QString& usersFile, const QString& name,
                     const QString& onOrOff, QTextStream& out);

// `korvale --set-password NAME`: loads `usersFile`, asks the new password twice (it must pass
// passwordProblem), stores its hash in the first row named NAME (letter case ignored) and
// saves. 0 on success, else 1.
int runSetPasswordCommand(UsersTable& table, const QString& usersFile, const QString& name,
                          const PasswordPrompt& prompt, QTextStream& out);

}  // namespace korvale::accounts
