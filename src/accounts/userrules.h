#pragma once

#include <QString>

#include <optional>

namespace korvale::accounts {

// The fewest characters a password set through the program may have. Rows written by hand into
// users.txt load whatever their passwords are.
inline constexpr qsizetype kShortestPassword = 8;

// Why `name` cannot be a user name, or nothing when it can. The name becomes a folder under
// the document folder, so it must be non-empty, at most 100 characters, not "." and without a
// path separator or "..". It may not start or end with white space of any kind (Unicode
// White_Space) nor hold control or format characters (zero-width, bidirectional overrides),
// which would let two names look alike. Whether it is new is the caller's question: two names
// are one when their userNameKey() is.
std::optional<QString> userNameProblem(const QString& name);

// Why `password` cannot be set through the program, or nothing when it can: it must not be
// empty and must have at least kShortestPassword characters.
std::optional<QString> passwordProblem(const QString& password);

// The user's folder under `docRoot`, "/"-separated, without a trailing separator.
QString userFolderPath(const QString& docRoot, const QString& name);

// Creates the user's folder under `docRoot` when missing (`name` must pass userNameProblem).
// Returns the folder, or nothing when it could not be made.
std::optional<QString> makeUserFolder(const QString& docRoot, const QString& name);

}  // namespace korvale::accounts
