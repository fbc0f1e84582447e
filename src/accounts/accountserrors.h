#pragma once

#include <QString>

#include <stdexcept>

namespace korvale::accounts {

// An error that ends a request handler. The server answers such a request with its standard
// 500 page and shows kind() + ": " + message to the operator.
class AccountsError : public std::runtime_error {
public:
    explicit AccountsError(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}
    virtual QString kind() const = 0;
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

// A setting read at its moment of use does not hold a value of the needed form (for example a
// session time-out that is not a decimal integer).
class SettingsError : public AccountsError {
public:
    using AccountsError::AccountsError;
    QString kind() const override { return QStringLiteral("SettingsError"); }
};

// The session file could not be written ("Unable to write to <file>").
class SessionFileError : public AccountsError {
public:
    using AccountsError::AccountsError;
    QString kind() const override { return QStringLiteral("SessionFileError"); }
};

}  // namespace korvale::accounts
