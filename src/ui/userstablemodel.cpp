#include "ui/userstablemodel.h"

#include "accounts/userstable.h"

namespace korvale::ui {

namespace {

std::optional<bool>& flagOf(accounts::UserRow& row, int column) {
    return column == UsersTableModel::Admin ? row.admin : row.notify;
}

bool isFlag(int column) {
    return column == UsersTableModel::Admin || column == UsersTableModel::Notify;
}

}  // namespace

UsersTableModel::UsersTableModel(accounts::UsersTable& users, QObject* parent)
    : QAbstractTableModel(parent), m_users(users) {}

int UsersTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_users.size());
}

int UsersTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UsersTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= m_users.size()) {
        return {};
    }
    accounts::UserRow row = m_users.row(index.row());
    const int column = index.column();
    if (isFlag(column)) {
        if (role == Qt::CheckStateRole) {
            return flagOf(row, column).value_or(false) ? Qt::Checked : Qt::Unchecked;
        }
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole) {
        return {};
    }
    switch (column) {
        case UserName:
            return row.username;
        case Password:
            // Typing starts from nothing: what is stored is never shown or edited.
            return role == Qt::DisplayRole && !row.password.isEmpty() ? QString(kPasswordSet)
                                                                      : QString();
        case Email:
            return row.email;
        default:
            return {};
    }
}

QVariant UsersTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Vertical) {
        return section + 1;
    }
    static const char* const kNames[] = {"admin", "username", "password", "email", "notify"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section])
                                                 : QVariant();
}

Qt::ItemFlags UsersTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    return isFlag(index.column()) ? base | Qt::ItemIsUserCheckable : base | Qt::ItemIsEditable;
}

bool UsersTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= m_users.size()) {
        return false;
    }
    const int column = index.column();
    accounts::UserRow row = m_users.row(index.row());
    if (isFlag(column)) {
        if (role != Qt::CheckStateRole) {
            return false;
        }
        flagOf(row, column) = value.value<Qt::CheckState>() == Qt::Checked;
        m_users.updateRow(index.row(), row);
    } else if (role != Qt::EditRole) {
        return false;
    } else if (column == Password) {
        const QString typed = value.toString();
        if (typed.isEmpty()) {
            return false;  // leaving the cell empty keeps the password
        }
        m_users.setPassword(index.row(), typed);
    } else if (column == UserName) {
        row.username = value.toString().trimmed();
        m_users.updateRow(index.row(), row);
    } else {
        row.email = value.toString().trimmed();
        m_users.updateRow(index.row(), row);
    }
    Q_EMIT dataChanged(index, index);
    if (column == UserName) {
        Q_EMIT userNamePosted(index.row());
    }
    return true;
}

bool UsersTableModel::insertRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || row > m_users.size() || count < 1) {
        return false;
    }
    beginInsertRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        m_users.insertRow(row, accounts::UserRow());
    }
    endInsertRows();
    return true;
}

bool UsersTableModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count < 1 || row + count > m_users.size()) {
        return false;
    }
    beginRemoveRows(parent, row, row + count - 1);
    for (int i = 0; i < count; ++i) {
        m_users.removeRow(row);
    }
    endRemoveRows();
    return true;
}

void UsersTableModel::reload() {
    beginResetModel();
    endResetModel();
}

}  // namespace korvale::ui
