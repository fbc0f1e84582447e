/*
 * Adapts the users table to a five-column Qt grid that can also hold one row of its own, m_new,
 * placed at grid row m_new->at and pushing every later table row down by one. Every read and write
 * maps a grid row through holds and tableRow, either to a table row or to the new row. setData
 * checks typed values against the account rules and emits refused when it rejects one. When the
 * new row has both a name and a password, postNewRow inserts it into the table at the same
 * position. reload drops the new row when the table has been replaced.
 */
#include "ui/userstablemodel.h"

#include "accounts/username.h"
#include "accounts/userrules.h"

namespace korvale::ui {

namespace {

// Any column other than Admin yields notify, so callers pass only the two flag columns, which
// isFlag tests for.
std::optional<bool>& flagOf(accounts::UserRow& row, int column) {
    return column == UsersTableModel::Admin ? row.admin : row.notify;
}

bool isFlag(int column) {
    return column == UsersTableModel::Admin || column == UsersTableModel::Notify;
}

}  // namespace

UsersTableModel::UsersTableModel(accounts::UsersTable& users, QObject* parent)
    : QAbstractTableModel(parent), m_users(users) {}

// Grid rows after the new row are one past their table row: with the new row at 2, grid row 3 is
// table row 2, and grid rows 0 and 1 map unchanged.
int UsersTableModel::tableRow(int row) const {
    return m_new && row > m_new->at ? row - 1 : row;
}

bool UsersTableModel::holds(const QModelIndex& index) const {
    // The users file may have been read again since the grid last looked.
    return index.isValid() && index.row() < rowCount() &&
           (isNewRow(index.row()) || tableRow(index.row()) < m_users.size());
}

// One extra row while a new row is waiting.
int UsersTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_users.size()) + (m_new ? 1 : 0);
}

int UsersTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant UsersTableModel::data(const QModelIndex& index, int role) const {
    if (!holds(index)) {
        return {};
    }
    const bool fresh = isNewRow(index.row());
    accounts::UserRow row = fresh ? m_new->row : m_users.row(tableRow(index.row()));
    const int column = index.column();
    if (isFlag(column)) {
        if (role == Qt::CheckStateRole) {
            // A flag that was never set shows as unticked.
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
        case Password: {
            // Typing starts from nothing: what is stored is never shown or edited.
            const bool set = fresh ? !m_new->password.isEmpty() : !row.password.isEmpty();
            // The edit role returns empty so the editor opens blank. The display role shows the
            // mask only when a password exists, and for the new row that means the password typed
            // into the grid.
            return role == Qt::DisplayRole && set ? QString(kPasswordSet) : QString();
        }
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
        if (isNewRow(section)) {
            return QStringLiteral("*");
        }
        // Numbers the table rows from 1 and skips the new row: with the new row at 1, grid row 2
        // shows 2.
        return tableRow(section) + 1;
    }
    // Same order as the Column enum.
    static const char* const kNames[] = {"admin", "username", "password", "email", "notify"};
    return section >= 0 && section < ColumnCount ? QString::fromLatin1(kNames[section])
                                                 : QVariant();
}

Qt::ItemFlags UsersTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) {
        return Qt::NoItemFlags;
    }
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Flag cells are ticked rather than typed into; every other column, the password included,
    // opens an editor.
    return isFlag(index.column()) ? base | Qt::ItemIsUserCheckable : base | Qt::ItemIsEditable;
}

std::optional<QString> UsersTableModel::nameProblem(const QString& name, int row) const {
    if (const auto problem = accounts::userNameProblem(name)) {
        return QStringLiteral("Refused user name \"%1\": %2.").arg(name, *problem);
    }
    // The row's own name is not a clash. The new row has no table row, so -1 matches none.
    const int own = isNewRow(row) ? -1 : tableRow(row);
    for (qsizetype i = 0; i < m_users.size(); ++i) {
        if (i != own && accounts::sameUserName(m_users.row(i).username, name)) {
            return QStringLiteral("A user named \"%1\" exists already.")
                .arg(m_users.row(i).username);
        }
    }
    return std::nullopt;
}

bool UsersTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!holds(index)) {
        return false;
    }
    const int column = index.column();
    const bool fresh = isNewRow(index.row());
    // A copy: it is written back only once the edit is accepted.
    accounts::UserRow row = fresh ? m_new->row : m_users.row(tableRow(index.row()));
    QString password;
    if (isFlag(column)) {
        if (role != Qt::CheckStateRole) {
            return false;
        }
        flagOf(row, column) = value.value<Qt::CheckState>() == Qt::Checked;
    } else if (role != Qt::EditRole) {
        return false;
    } else if (column == Password) {
        password = value.toString();
        if (password.isEmpty()) {
            return false;  // leaving the cell empty keeps the password
        }
        if (const auto problem = accounts::passwordProblem(password)) {
            Q_EMIT refused(*problem);
            return false;
        }
    } else if (column == UserName) {
        const QString name = value.toString().trimmed();
        if (name == row.username) {
            // A filled name left as it was counts as accepted. A name still empty on a row without
            // one returns false, with no refusal.
            return !name.isEmpty();  // nothing changed, or nothing typed yet
        }
        if (const auto problem = nameProblem(name, index.row())) {
            Q_EMIT refused(*problem);
            return false;
        }
        row.username = name;
    } else {
        // Email is never refused, only trimmed and passed through cutToField.
        row.email = accounts::UsersTable::cutToField(value.toString().trimmed());
    }

    // The new row gathers its name and password in either order, and posts itself on the edit that
    // completes the pair.
    if (fresh) {
        m_new->row = row;
        if (!password.isEmpty()) {
            m_new->password = password;
        }
        Q_EMIT dataChanged(index, index);
        if (!m_new->row.username.isEmpty() && !m_new->password.isEmpty()) {
            postNewRow();
        }
        return true;
    }
    const int at = tableRow(index.row());
    // A password edit touches only the password; the copied row is written back for the other
    // columns.
    if (!password.isEmpty()) {
        m_users.setPassword(at, password);
    } else {
        m_users.updateRow(at, row);
    }
    Q_EMIT dataChanged(index, index);
    if (column == UserName) {
        Q_EMIT userNamePosted(index.row());
    }
    return true;
}

void UsersTableModel::postNewRow() {
    // Reset before inserting, so rowCount is unchanged (one table row more, no new row) and grid
    // row `at` now maps to table row `at`.
    const NewRow posted = *m_new;
    m_new.reset();
    // The grid keeps its rows: the new row now shows the users table's row in its place.
    m_users.insertRow(posted.at, posted.row);
    m_users.setPassword(posted.at, posted.password);
    // Nothing is inserted on the view's side, so the same row is reported as changed, and the
    // vertical header from there on is renumbered, replacing the "*".
    Q_EMIT dataChanged(index(posted.at, 0), index(posted.at, ColumnCount - 1));
    Q_EMIT headerDataChanged(Qt::Vertical, posted.at, rowCount() - 1);
    Q_EMIT userNamePosted(posted.at);
}

QModelIndex UsersTableModel::missingCell() const {
    if (!m_new) {
        return {};
    }
    // The name is asked for first, then the password.
    return index(m_new->at, m_new->row.username.isEmpty() ? UserName : Password);
}

bool UsersTableModel::insertRows(int row, int count, const QModelIndex& parent) {
    // Only one new row at a time, and only one row per call.
    if (parent.isValid() || m_new || row < 0 || row > rowCount() || count != 1) {
        return false;
    }
    beginInsertRows(parent, row, row);
    NewRow fresh;
    fresh.at = row;
    // Written as False, as a row the operator leaves unticked is meant.
    fresh.row.admin = false;
    fresh.row.notify = false;
    m_new = fresh;
    endInsertRows();
    return true;
}

bool UsersTableModel::removeRows(int row, int count, const QModelIndex& parent) {
    if (parent.isValid() || row < 0 || count < 1 || row + count > rowCount()) {
        return false;
    }
    beginRemoveRows(parent, row, row + count - 1);
    // Walks from the last row back, so tableRow of the lower rows stays right while table rows go.
    // A table row removed above the new row moves the new row up: with the new row at 3, removing
    // grid row 1 leaves it at 2.
    for (int i = row + count - 1; i >= row; --i) {
        if (isNewRow(i)) {
            m_new.reset();
        } else {
            const int at = tableRow(i);
            if (m_new && m_new->at > i) {
                --m_new->at;
            }
            m_users.removeRow(at);
        }
    }
    endRemoveRows();
    return true;
}

void UsersTableModel::reload() {
    // The reset tells the view that every row may have changed, since the table was replaced.
    beginResetModel();
    m_new.reset();
    endResetModel();
}

}  // namespace korvale::ui
