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

// `korvale --add-user NAME`: loads `usersFile` into `table` (when present; a faulty file is
// left alone and the command fails), asks the password twice, creates the user's folder
// `docRoot`/NAME, appends a non-administrator row (administrator when `admin`) holding the
// password's hash and saves the file. Messages go to `out`. Returns the exit status: 0 when
// the user was added, 1 otherwise.
int runAddUserCommand(UsersTable& table, const QString& usersFile, const QString& docRoot,
                      const QString& name, const PasswordPrompt& prompt, QTextStream& out,
                      bool admin = false);

// `korvale --set-password NAME`: loads `usersFile`, asks the new password twice, stores its
// hash in the first row named NAME (letter case ignored) and saves. 0 on success, else 1.
int runSetPasswordCommand(UsersTable& table, const QString& usersFile, const QString& name,
                          const PasswordPrompt& prompt, QTextStream& out);

}  // namespace korvale::accounts
