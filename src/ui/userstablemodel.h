#pragma once

#include "accounts/userstable.h"

#include <QAbstractTableModel>

#include <optional>

namespace korvale::ui {

// The users table as a grid: admin, username, password, email, notify. The password column
// never shows what is stored (a hash); a password typed into it is stored as a new hash.
// Names and passwords typed here follow the same rules as the operator commands. A row
// inserted in the grid stays the grid's own until it has a name and a password; only then is
// it posted to the users table.
class UsersTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { Admin, UserName, Password, Email, Notify, ColumnCount };
    // What the password column shows for a row that has a password.
    static constexpr QLatin1StringView kPasswordSet{"********"};

    explicit UsersTableModel(accounts::UsersTable& users, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    // Starts one new row before `row` (at the end when `row` is the row count); false while a
    // new row is still waiting for its name or password.
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    // The grid row of the new row not yet posted, or -1.
    int newRow() const { return m_new ? m_new->at : -1; }
    // The first cell the new row still needs (its name, then its password), or an invalid
    // index when there is no new row.
    QModelIndex missingCell() const;

    // The table changed behind the grid (a users file was read); a new row not yet posted goes.
    void reload();

Q_SIGNALS:
    // A row was posted with its user name, or an existing row's name was changed.
    void userNamePosted(int row);
    // A typed value was refused, and why (a sentence for the operator).
    void refused(const QString& why);

private:
    struct NewRow {
        int at = 0;
        accounts::UserRow row;
        QString password;  // as typed, until the row is posted
    };
    // The users table row shown at grid row `row` (not the new row).
    int tableRow(int row) const;
    bool isNewRow(int row) const { return m_new && m_new->at == row; }
    // Whether `index` shows a row that is there.
    bool holds(const QModelIndex& index) const;
    // Why `name` cannot be the name of the row at grid row `row`, if it cannot.
    std::optional<QString> nameProblem(const QString& name, int row) const;
    void postNewRow();

    accounts::UsersTable& m_users;
    std::optional<NewRow> m_new;
};

}  // namespace korvale::ui
