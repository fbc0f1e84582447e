/*
 * Keeps an in-memory users table and its file in step. load() reads the file at start. A watcher
 * on the file and its folder restarts a single-shot settle timer, so reload() runs once a burst of
 * writes ends. save() writes the table back only when it differs from what was last read, when the
 * file was deleted, or when a file read whole still holds plain passwords. A Stamp of the file
 * (existence, size, nanosecond modification time, inode) taken after each read or write is
 * compared with a fresh one to tell an outside change from none. The marker file records that the
 * folder has had users.
 */
#include "console/usersfilekeeper.h"

#include "accounts/passwordhash.h"
#include "accounts/sessionstore.h"
#include "accounts/usersfile.h"
#include "console/activitydisplay.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace korvale::console {

namespace {

constexpr QLatin1StringView kBackupEnding{".bak"};
constexpr QLatin1StringView kUnsavedEnding{".unsaved"};
constexpr QLatin1StringView kMarkerEnding{".marker"};
// Written into the marker for an operator who finds it; the code itself only checks whether the
// marker exists.
constexpr QByteArrayView kMarkerText{
    "Korvale keeps this file beside users.txt once users.txt has been read or written. While it\n"
    "is here, a missing users.txt is taken as lost, not as a fresh start: Korvale does not start\n"
    "with the shipped accounts. Restore users.txt from users.txt.bak or a backup, or start once\n"
    "with korvale --reset-users to begin again with the shipped accounts.\n"};

// Whether the session file holds a record: a line that opens a section.
bool hasSessionRecord(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    while (!file.atEnd()) {
        // Each read takes at most 4095 bytes, so a longer line is read in pieces. A line counts
        // only when it is a bracketed name such as "[abc]"; "[]" has size 2 and does not count.
        const QByteArray line = file.readLine(4096).trimmed();
        if (line.startsWith('[') && line.endsWith(']') && line.size() > 2) {
            return true;
        }
    }
    return false;
}

// save() uses this to write a file read whole again even when its rows did not change.
bool hasPlainPassword(const QList<accounts::UserRow>& rows) {
    return std::any_of(rows.cbegin(), rows.cend(), [](const accounts::UserRow& row) {
        return !accounts::passwordhash::isHash(row.password);
    });
}

}  // namespace

UsersFileKeeper::UsersFileKeeper(accounts::UsersTable& users, ActivityDisplay& display,
                                 QObject* parent)
    : QObject(parent), m_users(users), m_display(display) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMs);
    connect(&m_settle, &QTimer::timeout, this, &UsersFileKeeper::reload);
    // Every event restarts the timer, so events less than kSettleMs (300 ms) apart lead to a
    // single reload after the last one.
    const auto changed = [this] { m_settle.start(); };
    connect(&m_watcher, &QFileSystemWatcher::fileChanged, this, changed);
    connect(&m_watcher, &QFileSystemWatcher::directoryChanged, this, changed);
}

UsersFileKeeper::Stamp UsersFileKeeper::stampOfFile() const {
    struct stat status {};
    // Any stat failure gives a default Stamp: exists false and every field zero, equal to Stamp{}.
    if (::stat(QFile::encodeName(m_fileName).constData(), &status) != 0) {
        return {};
    }
    // Seconds times 10^9 plus the nanosecond part; 5 s and 250 ns give 5000000250. With size and
    // inode, this catches a rewrite in place as well as a file replaced by rename.
    return {true, static_cast<qint64>(status.st_size),
            static_cast<qint64>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            status.st_ino};
}

void UsersFileKeeper::report(const QString& message) {
    m_display.failure(message);
}

void UsersFileKeeper::follow() {
    // The file is replaced by renames: its folder tells of a new one.
    const QString folder = QFileInfo(m_fileName).absolutePath();
    // Paths are added only when not yet watched. QFileSystemWatcher stops watching a file once it
    // is removed or renamed, so this runs again after each reload and save to pick up the new
    // file.
    if (!m_watcher.directories().contains(folder)) {
        m_watcher.addPath(folder);
    }
    if (QFile::exists(m_fileName) && !m_watcher.files().contains(m_fileName)) {
        m_watcher.addPath(m_fileName);
    }
}

QStringList UsersFileKeeper::signsOfEarlierUsers() const {
    const QFileInfo file(m_fileName);
    QStringList signs;
    // Only the endings that exist are listed, by file name alone, such as "users.txt.bak".
    for (const QLatin1StringView ending : {kBackupEnding, kMarkerEnding}) {
        if (QFileInfo::exists(m_fileName + ending)) {
            signs.append(file.fileName() + ending);
        }
    }
    // The sessions file is looked for in the folder of the users file.
    const QString sessions = file.absolutePath() + QLatin1Char('/') + accounts::kSessionsFileName;
    if (hasSessionRecord(sessions)) {
        signs.append(QStringLiteral("the session records in ") + accounts::kSessionsFileName);
    }
    return signs;
}

void UsersFileKeeper::markHadUsers() {
    const QString marker = m_fileName + kMarkerEnding;
    if (QFileInfo::exists(marker)) {
        return;
    }
    QFile file(marker);
    // A marker that cannot be created is not reported.
    if (file.open(QIODevice::WriteOnly)) {
        file.write(kMarkerText.data(), kMarkerText.size());
    }
}

void UsersFileKeeper::load(const QString& fileName) {
    m_fileName = fileName;
    // m_loadedFrom stays on the start file even after save() moves m_fileName, so keepUnsaved()
    // can still try that folder.
    m_loadedFrom = fileName;
    m_stamp = stampOfFile();
    m_lostUsers.clear();
    if (!m_stamp.exists) {
        m_rowsOnDisk.clear();
        // A missing file counts as trusted: nothing on disk can be lost by a later write.
        m_fileTrusted = true;
        const QStringList signs = signsOfEarlierUsers();
        // There are three cases. Signs without a reset leave the table empty and fill lostUsers().
        // Signs with a reset keep the shipped accounts and show a line. No signs keep the defaults
        // silently.
        if (!signs.isEmpty() && !m_resetOnPurpose) {
            // Lost, not new: the shipped accounts do not come back, nor their passwords.
            m_users.setRows({});
            m_lostUsers = {
                QStringLiteral("%1 is missing, but this folder had users (%2): Korvale does not "
                               "start with the shipped accounts")
                    .arg(m_fileName, signs.join(QStringLiteral(", "))),
                QStringLiteral("To restore the users, copy %1%2 (or a backup) to %1 and start "
                               "again; to start afresh with the shipped accounts on purpose, "
                               "start once with korvale --reset-users")
                    .arg(m_fileName, kBackupEnding)};
        } else if (!signs.isEmpty()) {
            m_display.display(
                QStringLiteral("%1 is missing: starting afresh with the shipped accounts, as "
                               "--reset-users asks")
                    .arg(m_fileName));
        }
        // Otherwise no file yet: the table keeps its default rows and is written at the end.
        follow();
        return;
    }
    accounts::UsersTable read;
    const accounts::UsersFileResult result = accounts::loadUsersFile(read, m_fileName);
    // The table is emptied and the file marked untrusted, so a later save keeps it as .bak first.
    // m_reportedStamp lets reload() stay quiet while the file is unchanged.
    if (result.status != accounts::UsersFileResult::Status::Loaded) {
        m_users.setRows({});
        m_rowsOnDisk.clear();
        m_fileTrusted = false;
        report(QStringLiteral("%1 holds no users (%2): nobody can log in until it is mended; "
                              "the file is left as it is")
                   .arg(m_fileName,
                        result.error.isEmpty() ? QStringLiteral("no header line") : result.error));
        m_reportedStamp = m_stamp;
    } else {
        m_users.setRows(read.rows());
        m_rowsOnDisk = read.rows();
        // The file loaded but some lines were stopped or skipped. Its rows are used, but it is
        // untrusted, so the next write backs it up first.
        m_fileTrusted = result.error.isEmpty();
        if (!m_fileTrusted) {
            report(result.error);
            m_reportedStamp = m_stamp;
        }
        for (const QString& problem : result.nameProblems) {
            report(problem);
        }
        markHadUsers();
    }
    follow();
}

void UsersFileKeeper::rewriteDeleted() {
    QString error;
    if (!accounts::saveUsersFile(m_users, m_fileName, &error)) {
        // The message is shown only while m_reportedStamp is not empty. Emptying it keeps later
        // failures of this kind quiet.
        if (m_reportedStamp != Stamp{}) {
            m_reportedStamp = {};
            report(QStringLiteral("%1 was deleted and cannot be written again (%2); the users "
                                  "stay in memory")
                       .arg(m_fileName, error));
        }
        return;
    }
    // The file now matches the table, so the tracking fields are reset as after a read.
    m_rowsOnDisk = m_users.rows();
    m_stamp = stampOfFile();
    m_fileTrusted = true;
    markHadUsers();
    m_display.display(QStringLiteral("%1 was deleted: written again from memory, %2 users")
                          .arg(m_fileName)
                          .arg(m_users.size()));
}

void UsersFileKeeper::reload() {
    follow();
    const Stamp now = stampOfFile();
    // The file existed at the last read or write and the table holds users, so it is written back
    // instead of being taken as empty. An empty table falls through and is ignored below.
    if (!now.exists && m_stamp.exists && m_users.size() > 0) {
        rewriteDeleted();
        follow();
        return;
    }
    // An equal stamp means the event concerned another file in the folder, or a write already
    // recorded. A still-missing file has nothing to read.
    if (now == m_stamp || !now.exists) {
        return;
    }
    accounts::UsersTable read;
    const accounts::UsersFileResult result = accounts::loadUsersFile(read, m_fileName);
    // Unlike load(), a file that reads only in part is rejected here too, so the current table
    // stays.
    if (result.status != accounts::UsersFileResult::Status::Loaded || !result.error.isEmpty()) {
        // One report per changed file. m_stamp is not advanced, so the next change is compared
        // with the last good one.
        if (m_reportedStamp != now) {
            m_reportedStamp = now;
            report(QStringLiteral("%1 changed but cannot be read (%2); the users stay as they were")
                       .arg(m_fileName, result.error.isEmpty() ? QStringLiteral("no header line")
                                                               : result.error));
        }
        return;
    }
    m_users.setRows(read.rows());
    m_rowsOnDisk = read.rows();
    m_stamp = now;
    m_fileTrusted = true;
    m_display.display(
        QStringLiteral("Users reloaded from %1: %2 users").arg(m_fileName).arg(read.size()));
    for (const QString& problem : result.nameProblems) {
        report(problem);
    }
    Q_EMIT reloaded();
}

bool UsersFileKeeper::save(const QString& fileName, QString* problem) {
    // rows on disk are cleared, so any table counts as changed and is written to the new place.
    if (fileName != m_fileName) {
        // The settings now name another place: the table goes there as it is.
        m_fileName = fileName;
        m_stamp = stampOfFile();
        m_rowsOnDisk.clear();
        m_fileTrusted = true;
    }
    const bool changed = m_users.rows() != m_rowsOnDisk;
    // A file deleted since it was read: what the table holds is all that is left of it.
    const bool deleted = m_stamp.exists && !stampOfFile().exists && m_users.size() > 0;
    // With rows equal to the file, the file still present and, in a file read whole, every
    // password hashed, nothing is written and the call succeeds.
    if (!changed && !deleted && !(m_fileTrusted && hasPlainPassword(m_rowsOnDisk))) {
        return true;  // the file already holds the table
    }
    // The .unsaved copy is made only when the caller passes `problem`; its location is appended to
    // the reason.
    const auto fail = [this, problem](const QString& why) {
        if (problem != nullptr) {
            *problem = why + QStringLiteral("; ") + keepUnsaved(m_fileName);
        }
        return false;
    };
    const Stamp now = stampOfFile();
    // The file changed since the last read or write and reload() has not taken it in, so it is not
    // overwritten. A deleted file is exempt.
    if (now != m_stamp && !deleted) {
        return fail(QStringLiteral("%1 changed on disk; the users table was not written over it")
                        .arg(m_fileName));
    }
    // An untrusted file that exists is copied to .bak first, replacing any older backup. If the
    // copy fails, nothing is written.
    if (!m_fileTrusted && now.exists) {
        const QString backup = m_fileName + kBackupEnding;
        QFile::remove(backup);
        if (!QFile::copy(m_fileName, backup)) {
            return fail(QStringLiteral("Unable to keep %1 as %2; users.txt was not written")
                            .arg(m_fileName, backup));
        }
    }
    QString error;
    if (!accounts::saveUsersFile(m_users, m_fileName, &error)) {
        return fail(QStringLiteral("Unable to write %1 (%2): %3")
                        .arg(QFileInfo(m_fileName).fileName(), m_fileName, error));
    }
    m_rowsOnDisk = m_users.rows();
    m_stamp = stampOfFile();
    m_fileTrusted = true;
    markHadUsers();
    follow();
    return true;
}

QString UsersFileKeeper::keepUnsaved(const QString& fileName) {
    const QString name = QFileInfo(fileName).fileName() + kUnsavedEnding;
    QStringList folders;
    // Candidate folders, in order: beside the target, beside the start file, then the spare
    // folder. Empty and repeated entries are dropped.
    for (const QString& folder :
         {QFileInfo(fileName).absolutePath(),
          m_loadedFrom.isEmpty() ? QString() : QFileInfo(m_loadedFrom).absolutePath(),
          m_spareFolder}) {
        if (!folder.isEmpty() && !folders.contains(folder)) {
            folders.append(folder);
        }
    }
    QString error;
    for (const QString& folder : folders) {
        const QString kept = folder + QLatin1Char('/') + name;
        // The first folder that takes the file wins. `error` keeps the reason of the last failure.
        if (accounts::saveUsersFile(m_users, kept, &error)) {
            return QStringLiteral("the users table is kept in %1").arg(kept);
        }
    }
    return QStringLiteral("keeping the users table in %1 failed too (%2)").arg(name, error);
}

}  // namespace korvale::console
