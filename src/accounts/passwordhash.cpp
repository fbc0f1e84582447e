/*
 * Produces and checks stored password texts. hash() draws a random salt, runs PBKDF2-SHA256 and
 * joins scheme, count, salt and key with '$'. parse() splits such a text back and refuses it
 * unless every field is well formed. verify() derives the key again from the parsed salt and count
 * and compares it with the stored key in fixed time; any text parse() refuses, a malformed hash
 * included, is compared as a plain password. spendVerifyTime() runs one derivation and discards
 * the result.
 */
#include "accounts/passwordhash.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QStringList>

#include <optional>

namespace korvale::accounts::passwordhash {

namespace {

constexpr QLatin1StringView kScheme("pbkdf2-sha256");
constexpr QChar kSeparator = u'$';

struct ParsedHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

QByteArray derive(const QString& password, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password.toUtf8(), salt,
                                              iterations, kHashBytes);
}

std::optional<QByteArray> strictBase64(const QString& text) {
    const auto result =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Decoding an empty text does not fail, so without this check an empty salt field would parse.
    if (!result || text.isEmpty()) {
        return std::nullopt;
    }
    return *result;
}

std::optional<ParsedHash> parse(const QString& stored) {
    const QStringList parts = stored.split(kSeparator);
    // Base64 has no '$', so a well-formed text splits into exactly four parts: scheme, count, salt
    // and hash. For example, "pbkdf2-sha256$20000$…$…" gives parts[1] = "20000".
    if (parts.size() != 4 || parts[0] != kScheme) {
        return std::nullopt;
    }
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    const auto salt = strictBase64(parts[2]);
    const auto hash = strictBase64(parts[3]);
    // A count of 0, a negative count or one above kMaxIterations is refused. So is a hash that
    // does not decode to exactly kHashBytes (32) bytes; the salt may be any non-empty length.
    if (!ok || iterations < 1 || iterations > kMaxIterations || !salt || !hash ||
        hash->size() != kHashBytes) {
        return std::nullopt;
    }
    return ParsedHash{iterations, *salt, *hash};
}

// Compares every byte whatever the first difference, so the time says nothing about where
// the inputs differ.
bool equalConstantTime(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

}  // namespace

QString hash(const QString& password, int iterations) {
    QByteArray salt(kSaltBytes, Qt::Uninitialized);
    // fillRange writes whole 32-bit words: 16 salt bytes take 4 of them, so kSaltBytes must stay a
    // multiple of 4.
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          kSaltBytes / sizeof(quint32));
    return kScheme + kSeparator + QString::number(iterations) + kSeparator +
           QString::fromLatin1(salt.toBase64()) + kSeparator +
           QString::fromLatin1(derive(password, salt, iterations).toBase64());
}

bool isHash(const QString& stored) {
    return parse(stored).has_value();
}

bool verify(const QString& password, const QString& stored) {
    if (const auto parsed = parse(stored)) {
        return equalConstantTime(derive(password, parsed->salt, parsed->iterations), parsed->hash);
    }
    // Plain text: hash both sides once so the comparison is of fixed length and time.
    const QByteArray given =
        QCryptographicHash::hash(password.toUtf8(), QCryptographicHash::Sha256);
    const QByteArray kept = QCryptographicHash::hash(stored.toUtf8(), QCryptographicHash::Sha256);
    return equalConstantTime(given, kept);
}

void spendVerifyTime(const QString& password) {
    // Built once, with the length of a real salt; only the time the derivation takes matters. It
    // uses the default count, so it matches verify() on hashes made with that count.
    static const QByteArray kDummySalt(kSaltBytes, 'k');
    derive(password, kDummySalt, kIterations);
}

}  // namespace korvale::accounts::passwordhash
