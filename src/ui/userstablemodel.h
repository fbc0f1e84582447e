#pragma once

#include <QAbstractTableModel>

namespace korvale::accounts {
class UsersTable;
}

namespace korvale::ui {

// The users table as a grid: admin, username, password, email, notify. The password column
// never shows what is stored (a hash); a password typed into it is stored as a new hash.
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
    // An empty row before `row` (at the end when `row` is the row count).
    bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
    bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

    // The table changed behind the grid (a users file was read).
    void reload();

Q_SIGNALS:
    // A row's user name was set in the grid.
    void userNamePosted(int row);

private:
    accounts::UsersTable& m_users;
};

}  // namespace korvale::ui
