/*
 * Holds the account rows, a parallel list m_keys with each row's userNameKey, and the index of the
 * current row. Every method that adds, removes or replaces a row updates m_rows and m_keys at the
 * same index, so lookups can search the keys alone. Rows enter only through normalised, which cuts
 * long text to kMaxFieldLength.
 */
#include "accounts/userstable.h"

#include "accounts/passwordhash.h"
#include "accounts/username.h"
#include "accounts/userrules.h"

namespace korvale::accounts {

UsersTable::UsersTable(const DefaultAccounts& defaults) {
    setRows(defaultRows(defaults));
}

QList<UserRow> UsersTable::defaultRows(const DefaultAccounts& defaults) {
    return {
        UserRow{true, QStringLiteral("admin"), defaults.adminPassword, defaults.adminEmail, false},
        UserRow{false, QStringLiteral("guest"), defaults.guestPassword, defaults.guestEmail, true},
    };
}

QString UsersTable::cutToField(const QString& text) {
    if (text.size() <= kMaxFieldLength) {
        return text;
    }
    // Example: 99 characters followed by one emoji make 101 units. Unit 99 is the emoji's high
    // surrogate, so 99 units are kept.
    qsizetype length = kMaxFieldLength;
    // Never split a surrogate pair.
    if (text.at(length - 1).isHighSurrogate()) {
        --length;
    }
    return text.first(length);
}

UserRow UsersTable::normalised(UserRow row) {
    row.username = cutToField(row.username);
    row.email = cutToField(row.email);
    // A hash always fits; plain text is cut like any other text field.
    if (!passwordhash::isHash(row.password)) {
        row.password = cutToField(row.password);
    }
    return row;
}

void UsersTable::setRows(QList<UserRow> rows) {
    m_rows.clear();
    m_keys.clear();
    for (UserRow& row : rows) {
        m_rows.append(normalised(std::move(row)));
        m_keys.append(userNameKey(m_rows.back().username));
    }
    m_current = m_rows.isEmpty() ? -1 : 0;
}

void UsersTable::appendRow(UserRow row) {
    m_rows.append(normalised(std::move(row)));
    m_keys.append(userNameKey(m_rows.back().username));
    m_current = m_rows.size() - 1;
}

void UsersTable::insertRow(qsizetype before, UserRow row) {
    // Out-of-range positions are clamped: -5 inserts at the front, and any value past the end
    // appends.
    before = std::clamp<qsizetype>(before, 0, m_rows.size());
    m_rows.insert(before, normalised(std::move(row)));
    m_keys.insert(before, userNameKey(m_rows.at(before).username));
    m_current = before;
}

void UsersTable::removeRow(qsizetype index) {
    if (index < 0 || index >= m_rows.size()) {
        return;
    }
    m_rows.removeAt(index);
    m_keys.removeAt(index);
    // The current index is kept unless it is now past the end: with three rows, current 2,
    // removing row 2 makes it 1. Removing a row before the current one keeps the same index, which
    // now names the next row.
    m_current = m_rows.isEmpty() ? -1 : std::min(m_current, m_rows.size() - 1);
}

void UsersTable::updateRow(qsizetype index, UserRow row) {
    if (index >= 0 && index < m_rows.size()) {
        m_rows[index] = normalised(std::move(row));
        m_keys[index] = userNameKey(m_rows.at(index).username);
    }
}

void UsersTable::setPassword(qsizetype index, const QString& plainPassword) {
    if (index >= 0 && index < m_rows.size()) {
        // Only the password changes, so m_keys needs no update.
        m_rows[index].password = passwordhash::hash(plainPassword);
    }
}

void UsersTable::hashPlainPasswords() {
    for (UserRow& row : m_rows) {
        if (!passwordhash::isHash(row.password)) {
            row.password = passwordhash::hash(row.password);
        }
    }
}

void UsersTable::setCurrentRow(qsizetype index) {
    if (index >= 0 && index < m_rows.size()) {
        m_current = index;
    }
}

qsizetype UsersTable::indexOf(const QString& username) const {
    return m_keys.indexOf(userNameKey(username));
}

qsizetype UsersTable::findUser(const QString& username) {
    const qsizetype i = indexOf(username);
    if (i >= 0) {
        m_current = i;
    }
    return i;
}

qsizetype UsersTable::findLoginUser(const QString& username) {
    const qsizetype i = findUser(username);
    // findUser moves the current row even when that row is then refused for breaking the name
    // rule.
    return i >= 0 && !userNameProblem(m_rows.at(i).username) ? i : -1;
}

bool UsersTable::isAdmin(const QString& username) {
    const qsizetype i = findUser(username);
    // This uses findUser, so a row whose name breaks the name rule still reports its admin flag.
    return i >= 0 && m_rows[i].isAdmin();
}

bool UsersTable::checkUserPassword(const QString& username, const QString& password) {
    const qsizetype i = findLoginUser(username);
    if (i < 0) {
        // With no matching or loginable user, the password is still handed to spendVerifyTime
        // before false is returned.
        passwordhash::spendVerifyTime(password);
        return false;
    }
    return passwordhash::verify(password, m_rows[i].password);
}

std::optional<QString> UsersTable::storedUserName(const QString& username) {
    const qsizetype i = findUser(username);
    return i >= 0 ? std::optional<QString>(m_rows[i].username) : std::nullopt;
}

}  // namespace korvale::accounts
