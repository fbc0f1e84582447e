#pragma once

#include <QString>

namespace korvale::accounts {

// Passwords at rest: a salted PBKDF2-SHA256 hash in one self-describing text,
//     "pbkdf2-sha256$<iterations>$<salt, Base64>$<hash, Base64>"
// 89 characters with the defaults, inside the users file's 100-character field.
namespace passwordhash {

inline constexpr int kIterations = 20000;  // about 30 ms per check on the build machine
inline constexpr int kSaltBytes = 16;
inline constexpr int kHashBytes = 32;
inline constexpr int kMaxIterations = 10'000'000;  // refuse absurd counts from a hand-edited file

// A new hash with a fresh random salt.
QString hash(const QString& password, int iterations = kIterations);

// Whether `stored` has the hash form above (anything else is a plain-text password).
bool isHash(const QString& stored);

// True when `password` matches `stored`, which may be a hash or plain text (a file made by
// hand or by an earlier version). The comparison takes the same time wherever it differs.
bool verify(const QString& password, const QString& stored);

// Spends about the time of a verify(): keeps an unknown user name as slow as a wrong password.
void spendVerifyTime(const QString& password);

}  // namespace passwordhash
}  // namespace korvale::accounts
