/*
 * Tests that hash writes a self-describing "scheme$iterations$salt$hash" text, that verify accepts
 * only the exact password, and that any text not shaped as a valid hash is compared as plain text.
 */
#include "accounts/passwordhash.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

namespace ph = korvale::accounts::passwordhash;

namespace {

TEST(PasswordHash, SelfDescribingTextFitsTheField) {
    const QString h = ph::hash("kelpo");
    EXPECT_LE(h.size(), 100);
    // Base64 lengths: 24 characters hold a 16-byte salt and 44 hold the 32-byte SHA-256 result,
    // each ending in padding.
    EXPECT_TRUE(
        QRegularExpression("^pbkdf2-sha256\\$20000\\$[A-Za-z0-9+/=]{24}\\$[A-Za-z0-9+/=]{44}$")
            .match(h)
            .hasMatch())
        << h.toStdString();
    EXPECT_TRUE(ph::isHash(h));
}

TEST(PasswordHash, SaltMakesEveryHashDifferent) {
    // A fresh salt per call gives two different texts for one password.
    EXPECT_NE(ph::hash("same"), ph::hash("same"));
}

TEST(PasswordHash, VerifiesOnlyTheExactPassword) {
    // The second argument sets 1000 iterations, cheaper than the default for the test.
    const QString h = ph::hash(u"p\u00E4ss word"_qs, 1000);
    EXPECT_TRUE(ph::verify(u"p\u00E4ss word"_qs, h));
    for (const QString& wrong :
         {u"P\u00E4ss word"_qs, u"p\u00E4ss word "_qs, QString(), u"pass"_qs}) {
        EXPECT_FALSE(ph::verify(wrong, h)) << wrong.toStdString();
    }
}

TEST(PasswordHash, PlainTextIsComparedExactly) {
    EXPECT_TRUE(ph::verify("tinsoyer", "tinsoyer"));
    EXPECT_FALSE(ph::verify("TINSOYER", "tinsoyer"));
    // An empty stored value matches only an empty password.
    EXPECT_TRUE(ph::verify("", ""));
    EXPECT_FALSE(ph::verify("", "x"));
    EXPECT_FALSE(ph::verify("x", ""));
}

TEST(PasswordHash, MalformedHashTextsAreTreatedAsPlainText) {
    const QString good = ph::hash("pw", 1000);
    const QStringList parts = good.split('$');
    const QString malformed[] = {
        "pbkdf2-sha256$1000$c2FsdA==",                                // three parts
        "pbkdf2-sha1$" + parts[1] + "$" + parts[2] + "$" + parts[3],  // other scheme
        "pbkdf2-sha256$0$" + parts[2] + "$" + parts[3],               // no iterations
        "pbkdf2-sha256$99999999$" + parts[2] + "$" + parts[3],        // absurd count
        "pbkdf2-sha256$1000$" + parts[2] + "$c2hvcnQ=",               // short hash
        "pbkdf2-sha256$1000$!!$" + parts[3],                          // not Base64
    };
    for (const QString& text : malformed) {
        EXPECT_FALSE(ph::isHash(text)) << text.toStdString();
        // Each rejected form falls back to exact comparison, so the text verifies only as itself.
        EXPECT_TRUE(ph::verify(text, text)) << text.toStdString();
    }
}

TEST(PasswordHash, TamperedHashRejectsTheRightPassword) {
    QString h = ph::hash("pw", 1000);
    // The first character of the hash part carries six whole bits of the first byte (the
    // last one does not: its low bits are padding).
    const qsizetype first = h.lastIndexOf(u'$') + 1;
    h[first] = h[first] == u'A' ? u'B' : u'A';
    // Still well-formed, so verify recomputes the hash and the mismatch alone causes the failure.
    ASSERT_TRUE(ph::isHash(h));
    EXPECT_FALSE(ph::verify("pw", h));
}

}  // namespace
