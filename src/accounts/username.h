#pragma once

#include <QString>
#include <QStringView>

namespace korvale::accounts {

// The form under which two user names are one: Unicode NFC, then full case folding (so "ß" is
// "ss" and "İ" is "i" with a combining dot), then NFC again. Nothing is trimmed: "anna " and
// "anna" stay two names, and the name rule refuses the first.
QString userNameKey(QStringView name);

// Whether `a` and `b` name the same user.
bool sameUserName(QStringView a, QStringView b);

// Unicode White_Space: what may not start or end a user name.
bool isUnicodeWhiteSpace(char32_t c);

// Control (Cc) and format (Cf) characters: zero-width characters, bidirectional overrides and
// the like, which make two names look alike or one look like another.
bool isControlOrFormat(char32_t c);

}  // namespace korvale::accounts
