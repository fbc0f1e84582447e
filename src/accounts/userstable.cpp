#include "userstable.h"

#include "passwordhash.h"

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
    rows_.clear();
    for (UserRow& row : rows) {
        rows_.append(normalised(std::move(row)));
    }
    current_ = rows_.isEmpty() ? -1 : 0;
}

void UsersTable::appendRow(UserRow row) {
    rows_.append(normalised(std::move(row)));
    current_ = rows_.size() - 1;
}

void UsersTable::insertRow(qsizetype before, UserRow row) {
    before = std::clamp<qsizetype>(before, 0, rows_.size());
    rows_.insert(before, normalised(std::move(row)));
    current_ = before;
}

void UsersTable::removeRow(qsizetype index) {
    if (index < 0 || index >= rows_.size()) {
        return;
    }
    rows_.removeAt(index);
    current_ = rows_.isEmpty() ? -1 : std::min(current_, rows_.size() - 1);
}

void UsersTable::updateRow(qsizetype index, UserRow row) {
    if (index >= 0 && index < rows_.size()) {
        rows_[index] = normalised(std::move(row));
    }
}

void UsersTable::setPassword(qsizetype index, const QString& plainPassword) {
    if (index >= 0 && index < rows_.size()) {
        rows_[index].password = passwordhash::hash(plainPassword);
    }
}

void UsersTable::hashPlainPasswords() {
    for (UserRow& row : rows_) {
        if (!passwordhash::isHash(row.password)) {
            row.password = passwordhash::hash(row.password);
        }
    }
}

void UsersTable::setCurrentRow(qsizetype index) {
    if (index >= 0 && index < rows_.size()) {
        current_ = index;
    }
}

qsizetype UsersTable::findUser(const QString& username) {
    for (qsizetype i = 0; i < rows_.size(); ++i) {
        if (rows_[i].username.compare(username, Qt::CaseInsensitive) == 0) {
            current_ = i;
            return i;
        }
    }
    return -1;
}

bool UsersTable::isAdmin(const QString& username) {
    const qsizetype i = findUser(username);
    return i >= 0 && rows_[i].isAdmin();
}

bool UsersTable::checkUserPassword(const QString& username, const QString& password) {
    const qsizetype i = findUser(username.toLower());
    if (i < 0) {
        passwordhash::spendVerifyTime(password);
        return false;
    }
    return passwordhash::verify(password, rows_[i].password);
}

std::optional<QString> UsersTable::storedUserName(const QString& username) {
    const qsizetype i = findUser(username);
    return i >= 0 ? std::optional<QString>(rows_[i].username) : std::nullopt;
}

}  // namespace korvale::accounts
