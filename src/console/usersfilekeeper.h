#pragma once

#include "accounts/userstable.h"

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <sys/types.h>

namespace korvale::console {

class ActivityDisplay;

// Keeps the users table and users.txt in step while the server runs:
// - the file is reloaded when it changes on disk (an operator command, an editor), so a user
//   added from the command line can log in at once;
// - the file is written only when the table holds something the file does not, and never over
//   a file that changed on disk since it was read;
// - a file that could not be read whole is never overwritten unnoticed: a load that stopped or
//   skipped lines keeps the file until the operator changes the table, and then the old file
//   is kept as users.txt.bak; a file without a header line (empty, NUL bytes, not text) leaves
//   the table empty, so no shipped password comes back, and is left alone;
// - a table that cannot be written is kept in "users.txt.unsaved": beside the file, else beside
//   the file it was read from, else in the spare folder;
// - a file deleted while the server runs is written again from the table, with a display line;
// - a missing file never brings the shipped accounts back when its folder shows it had users
//   ("users.txt.bak", records in Sessions.ini, or the marker "users.txt.marker" kept beside the
//   file once it has been read or written): the table is left empty, lostUsers() says why and
//   how to restore, and only a reset on purpose (setResetOnPurpose) starts with the shipped
//   accounts.
class UsersFileKeeper : public QObject {
    Q_OBJECT
public:
    UsersFileKeeper(accounts::UsersTable& users, ActivityDisplay& display,
                    QObject* parent = nullptr);

    // Reads `fileName` into the table (at start) and from then on follows it.
    void load(const QString& fileName);
    // Reads the file again when it changed since it was last read or written; a file that does
    // not read cleanly leaves the table as it is and says why once.
    void reload();
    // Writes the table to `fileName` when it needs writing (see above); a file name other than
    // the one loaded (the settings changed) is written as a new place. False when writing failed;
    // `problem` then says what was not written, where, why, and where the table was kept.
    bool save(const QString& fileName, QString* problem = nullptr);
    // The last place for "users.txt.unsaved" (the program's base folder).
    void setSpareFolder(const QString& folder) { m_spareFolder = folder; }
    // A missing file with signs of earlier users starts with the shipped accounts all the same
    // (the operator resets the users on purpose).
    void setResetOnPurpose(bool reset) { m_resetOnPurpose = reset; }
    // Why the file read at start was missing although its folder had users, with what to do
    // about it (lines for the display); empty when that is not so.
    const QStringList& lostUsers() const { return m_lostUsers; }

    // Waiting time after a change on disk before the file is read (editors write in steps).
    static constexpr int kSettleMs = 300;

Q_SIGNALS:
    // The table was read again from the file: every row may have changed.
    void reloaded();

private:
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 modifiedNs = 0;
        ino_t inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    Stamp stampOfFile() const;
    void follow();
    // What shows that the folder of the missing file had users; empty when nothing does.
    QStringList signsOfEarlierUsers() const;
    // Keeps the marker beside the file that says it had users.
    void markHadUsers();
    // The file is gone while the table holds users: writes it again.
    void rewriteDeleted();
    void report(const QString& message);
    // Writes the table to "users.txt.unsaved"; says where it went, or that it went nowhere.
    QString keepUnsaved(const QString& fileName);

    accounts::UsersTable& m_users;
    ActivityDisplay& m_display;
    QString m_fileName;
    QString m_loadedFrom;  // the file read at start
    QString m_spareFolder;
    QList<accounts::UserRow> m_rowsOnDisk;  // what the file held when last read or written
    Stamp m_stamp;                          // the file then
    bool m_fileTrusted = true;              // it was read whole (or did not exist)
    Stamp m_reportedStamp;                  // the file whose loading error was shown
    bool m_resetOnPurpose = false;
    QStringList m_lostUsers;
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

}  // namespace korvale::console
