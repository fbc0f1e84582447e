#pragma once

#include <QString>
#include <QStringList>

namespace korvale::accounts {

class UsersTable;

inline constexpr QLatin1StringView kUsersFileName("users.txt");
inline constexpr QLatin1StringView kInvalidStreamFormat("Invalid stream format");

// The users file's path: the template folder, a separator when missing, "users.txt".
QString usersFilePath(const QString& templateDir);

struct UsersFileResult {
    enum class Status {
        Missing,  // no such file: the table is unchanged
        Empty,    // no lines, or no header line naming a column: the table is unchanged
        Loaded,   // the table now holds the rows read (see error)
    };
    Status status = Status::Missing;
    // Empty when all went well; otherwise the message for the operator: "Invalid stream
    // format" (lines with the wrong number of values were skipped) or "'<text>' is not a valid
    // boolean value for field '<field>'" (loading stopped at that line; earlier rows stay).
    QString error;
    // Rows loaded although their user name breaks the name rule or is the name of an earlier
    // row: one line each saying which line of the file and why. Such a user cannot log in
    // until renamed.
    QStringList nameProblems;
};

// Reads the tab-separated users file with its header line. A UTF-8/16/32
// byte-order mark selects that encoding, otherwise UTF-8, falling back to Windows-1252 for
// bytes that are not UTF-8. CR LF, LF and CR each end a line; a NUL ends the text.
UsersFileResult loadUsersFile(UsersTable& table, const QString& fileName);

// Writes the header and every row, UTF-8 without byte-order mark, CR LF after
// each line, "True"/"False" for the flags, through an atomic owner-only (0600) rewrite.
// Plain-text passwords are hashed first. A TAB, CR or LF inside a value cannot be represented
// and is written as a blank. Returns false with `error` set when the file cannot be written;
// the table is then unchanged. The current row is kept.
bool saveUsersFile(UsersTable& table, const QString& fileName, QString* error = nullptr);

}  // namespace korvale::accounts
