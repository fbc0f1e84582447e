/*
 * Reads and writes the tab-separated users file behind UsersTable. loadUsersFile decodes the text,
 * splits it into lines, maps the header's column names to Field values and turns each data line
 * into a UserRow. It then reports names that break the name rule or repeat, and replaces the
 * table's rows in one setRows call. saveUsersFile hashes plain passwords in a copy of the rows and
 * writes the fixed five-column header and the rows atomically. Only after a successful write does
 * it store the hashed rows back into the table.
 */
#include "accounts/usersfile.h"

#include "accounts/passwordhash.h"
#include "accounts/username.h"
#include "accounts/userrules.h"
#include "accounts/userstable.h"
#include "platform/inifile/atomicfile.h"
#include "platform/text/controlchars.h"
#include "platform/text/paths.h"
#include "platform/text/textcodec.h"

#include <QDir>
#include <QFile>
#include <QHash>

#include <algorithm>

#include <array>

namespace korvale::accounts {

namespace {

// The enumerator order must match kFieldNames: fieldNamed casts an index into a Field, and the
// boolean error message indexes kFieldNames with a Field.
enum class Field { Admin, Username, Password, Email, Notify, None };

constexpr std::array<QLatin1StringView, 5> kFieldNames = {
    QLatin1StringView("admin"), QLatin1StringView("username"), QLatin1StringView("password"),
    QLatin1StringView("email"), QLatin1StringView("notify")};
constexpr QChar kTab = u'\t';
constexpr QLatin1StringView kLineEnd("\r\n");
constexpr QLatin1StringView kTrueText("True");
constexpr QLatin1StringView kFalseText("False");
constexpr QLatin1StringView kBadBoolean("'%1' is not a valid boolean value for field '%2'");

// Header names match case-insensitively, so "UserName" selects the username column; an unknown
// name gives None, and that column's values are ignored.
Field fieldNamed(const QString& name) {
    for (size_t i = 0; i < kFieldNames.size(); ++i) {
        if (name.compare(kFieldNames[i], Qt::CaseInsensitive) == 0) {
            return static_cast<Field>(i);
        }
    }
    return Field::None;
}

// CR LF, a lone LF and a lone CR each end a line; a terminator after the last line adds none.
QStringList splitLines(QStringView text) {
    QStringList lines;
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            lines.append(text.sliced(start, i - start).toString());
            // A CR directly followed by LF is taken as one terminator, so "a\r\n\nb" gives "a",
            // "", "b", keeping the line count equal to the file's.
            i += (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    if (start < text.size()) {
        lines.append(text.sliced(start).toString());
    }
    return lines;
}

// Any non-empty beginning of "False", then of "True", ignoring letter case.
std::optional<bool> parseBoolean(const QString& text) {
    // False is tried first: "f" or "FAL" give false, "t" gives true, "x" or "Falsey" give nothing.
    // Callers skip empty cells before calling.
    if (QString(kFalseText).startsWith(text, Qt::CaseInsensitive)) {
        return false;
    }
    if (QString(kTrueText).startsWith(text, Qt::CaseInsensitive)) {
        return true;
    }
    return std::nullopt;
}

QString booleanText(const std::optional<bool>& value) {
    if (!value) {
        return {};
    }
    return *value ? kTrueText : kFalseText;
}

QString cellText(QString text) {
    // A TAB would start a new cell and a CR or LF a new line, so each becomes a space to keep the
    // row on one line with five cells.
    text.replace(kTab, u' ');
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// One line for each row whose name breaks the name rule or repeats an earlier row's name.
QStringList nameRuleProblems(const QString& fileName, const QList<UserRow>& rows,
                             const QList<qsizetype>& lineOfRow) {
    QStringList problems;
    // Maps the key of each accepted name to the index of its first row. Names refused by the rule
    // are never entered, so later rows are compared only with accepted ones. Example: rows "Anna"
    // and "anna" produce a report on the second row naming the first row's line.
    QHash<QString, qsizetype> firstWithKey;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const QString& name = rows[i].username;
        const QString shown = escapeControlCharacters(name);
        const QString where = QStringLiteral("%1 line %2: the user name \"%3\" ")
                                  .arg(fileName)
                                  .arg(lineOfRow[i])
                                  .arg(shown);
        if (const auto problem = userNameProblem(name)) {
            problems.append(where + QStringLiteral("is refused (%1); this user cannot log in "
                                                   "until renamed")
                                        .arg(*problem));
            continue;
        }
        const QString key = userNameKey(name);
        const auto earlier = firstWithKey.constFind(key);
        if (earlier == firstWithKey.cend()) {
            firstWithKey.insert(key, i);
            continue;
        }
        problems.append(where + QStringLiteral("is the name of line %1 (\"%2\"); this row "
                                               "cannot log in until renamed")
                                    .arg(lineOfRow[*earlier])
                                    .arg(escapeControlCharacters(rows[*earlier].username)));
    }
    return problems;
}

}  // namespace

QString usersFilePath(const QString& templateDir) {
    return joinPath(templateDir, QString(kUsersFileName));
}

UsersFileResult loadUsersFile(UsersTable& table, const QString& fileName) {
    UsersFileResult result;
    QFile file(fileName);
    if (!file.exists()) {
        return result;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        // A file that exists but cannot be opened is also reported as Missing, with the open error
        // as the message.
        result.status = UsersFileResult::Status::Missing;
        result.error = file.errorString();
        return result;
    }
    QString text = decodeTextFile(file.readAll());
    // Text after the first NUL is dropped before the lines are split.
    if (const qsizetype nul = text.indexOf(QChar(0)); nul >= 0) {
        text.truncate(nul);
    }
    const QStringList lines = splitLines(text);
    if (lines.isEmpty()) {
        result.status = UsersFileResult::Status::Empty;
        return result;
    }

    QList<Field> columns;
    // Each header cell becomes a Field, so columns may come in any order and unknown ones are
    // carried as None.
    for (const QString& name : lines.front().split(kTab)) {
        columns.append(fieldNamed(name));
    }
    if (std::all_of(columns.cbegin(), columns.cend(),
                    [](Field field) { return field == Field::None; })) {
        result.status = UsersFileResult::Status::Empty;  // no header line: not a users file
        return result;
    }
    result.status = UsersFileResult::Status::Loaded;
    QList<UserRow> rows;
    QList<qsizetype> lineOfRow;
    bool skippedLine = false;
    // Loading stops once error is set by a bad boolean. Lines with a different count of cells are
    // skipped and only remembered. A blank line among the rows is one empty cell, so with a
    // multi-column header it is skipped this way.
    for (qsizetype n = 1; n < lines.size() && result.error.isEmpty(); ++n) {
        const QStringList pieces = lines[n].split(kTab);
        if (pieces.size() != columns.size()) {
            skippedLine = true;
            continue;
        }
        UserRow row;
        for (qsizetype c = 0; c < pieces.size(); ++c) {
            const QString& piece = pieces[c];
            // An empty cell leaves the field at its default: an empty text or an empty optional
            // flag.
            if (piece.isEmpty() || columns[c] == Field::None) {
                continue;
            }
            switch (columns[c]) {
                case Field::Admin:
                case Field::Notify: {
                    const auto value = parseBoolean(piece);
                    if (!value) {
                        result.error = QString(kBadBoolean)
                                           .arg(piece, kFieldNames[static_cast<int>(columns[c])]);
                        break;
                    }
                    (columns[c] == Field::Admin ? row.admin : row.notify) = value;
                    break;
                }
                case Field::Username:
                    row.username = piece;
                    break;
                case Field::Password:
                    row.password = piece;
                    break;
                case Field::Email:
                    row.email = piece;
                    break;
                case Field::None:
                    break;
            }
            if (!result.error.isEmpty()) {
                break;
            }
        }
        if (result.error.isEmpty()) {
            rows.append(row);
            lineOfRow.append(n + 1);
        }
    }
    // Rows are stored even after a stop on a bad boolean, so the table keeps the rows read before
    // it. The skipped-line message is used only when no boolean error was set.
    result.nameProblems = nameRuleProblems(fileName, rows, lineOfRow);
    table.setRows(std::move(rows));
    if (result.error.isEmpty() && skippedLine) {
        result.error = kInvalidStreamFormat;
    }
    return result;
}

bool saveUsersFile(UsersTable& table, const QString& fileName, QString* error) {
    QList<UserRow> rows = table.rows();
    for (UserRow& row : rows) {
        // Hashing happens in a copy, so a failed write leaves the table's plain passwords as they
        // were.
        if (!passwordhash::isHash(row.password)) {
            row.password = passwordhash::hash(row.password);
        }
    }
    QString text;
    for (size_t i = 0; i < kFieldNames.size(); ++i) {
        // The header always lists all five fields in kFieldNames order, whatever order the loaded
        // file used.
        text += (i ? QString(kTab) : QString()) + kFieldNames[i];
    }
    text += kLineEnd;
    for (const UserRow& row : rows) {
        text += booleanText(row.admin) + kTab + cellText(row.username) + kTab + row.password +
                kTab + cellText(row.email) + kTab + booleanText(row.notify) + kLineEnd;
    }
    if (!inifile::writeFileAtomically(fileName, text.toUtf8(), true, error)) {
        return false;
    }
    // updateRow stores each hashed row; the current row is read before the updates and set again
    // after them.
    const qsizetype current = table.currentRow();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        table.updateRow(i, rows[i]);
    }
    table.setCurrentRow(current);
    return true;
}

}  // namespace korvale::accounts
