#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace korvale::accounts {

// One account. The Booleans may be empty (a cell left blank in the users file), which counts
// as false. `password` holds a password hash, or plain text until the next save.
struct UserRow {
    std::optional<bool> admin;
    QString username;
    QString password;
    QString email;
    std::optional<bool> notify;

    bool isAdmin() const { return admin.value_or(false); }
    bool wantsNotification() const { return notify.value_or(false); }
    bool operator==(const UserRow&) const = default;
};

// What the table holds before a users file is read.
struct DefaultAccounts {
    QString adminPassword = QStringLiteral("kelpo");
    QString adminEmail = QStringLiteral("admin@example.org");
    QString guestPassword = QStringLiteral("tinsoyer");
    QString guestEmail = QStringLiteral("guest@example.org");
};

// The users table: rows in table order, no sorting. Lookups compare user names as one name
// (userNameKey: NFC and full case folding), take the first match and make it the current row.
// The program adds no name that is already there, but a file edited by hand may hold one
// twice: the later row is then never found.
class UsersTable {
public:
    static constexpr int kMaxFieldLength = 100;  // characters; longer text is cut when stored

    // Starts with the two default rows ("admin", an administrator, and "guest").
    explicit UsersTable(const DefaultAccounts& defaults = DefaultAccounts());

    static QList<UserRow> defaultRows(const DefaultAccounts& defaults = DefaultAccounts());

    const QList<UserRow>& rows() const { return m_rows; }
    qsizetype size() const { return m_rows.size(); }
    const UserRow& row(qsizetype index) const { return m_rows.at(index); }

    // Replaces every row (used by the users file loader); the current row becomes the first.
    void setRows(QList<UserRow> rows);
    void appendRow(UserRow row);
    void insertRow(qsizetype before, UserRow row);
    void removeRow(qsizetype index);
    // Text fields are cut to kMaxFieldLength; the password is kept as given (see setPassword).
    void updateRow(qsizetype index, UserRow row);
    // Stores a new hash of `plainPassword` in the row.
    void setPassword(qsizetype index, const QString& plainPassword);
    // Replaces every plain-text password by its hash (done before each save).
    void hashPlainPasswords();

    // -1 when nothing is current (empty table).
    qsizetype currentRow() const { return m_current; }
    void setCurrentRow(qsizetype index);

    // Index of the first row named `username` (as one name), or -1; moves the current row to
    // it when found.
    qsizetype findUser(const QString& username);
    // The same, without moving the current row.
    qsizetype indexOf(const QString& username) const;
    // Whether `username` names a user.
    bool hasUser(const QString& username) const { return indexOf(username) >= 0; }
    // findUser(), but -1 too for a row whose name breaks the name rule (a file edited by hand):
    // such a user cannot log in until renamed, as its name may pass for another's.
    qsizetype findLoginUser(const QString& username);
    // The found row's admin flag; false when no row matches or the flag is empty.
    bool isAdmin(const QString& username);
    // True only when a row is found and its password matches exactly
    // (letter case significant; an empty password matches only an empty one).
    bool checkUserPassword(const QString& username, const QString& password);
    // The found row's user name as stored (a login as "GUEST" finds "guest").
    std::optional<QString> storedUserName(const QString& username);

    static QString cutToField(const QString& text);

private:
    static UserRow normalised(UserRow row);

    QList<UserRow> m_rows;
    QList<QString> m_keys;  // userNameKey() of each row's name
    qsizetype m_current = -1;
};

}  // namespace korvale::accounts
