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
//   the table empty, so no shipped password comes back, and is left alone.
class UsersFileKeeper : public QObject {
public:
    UsersFileKeeper(accounts::UsersTable& users, ActivityDisplay& display,
                    QObject* parent = nullptr);

    // Reads `fileName` into the table (at start) and from then on follows it.
    void load(const QString& fileName);
    // Reads the file again when it changed since it was last read or written; a file that does
    // not read cleanly leaves the table as it is and says why once.
    void reload();
    // Writes the table to `fileName` when it needs writing (see above); a file name other than
    // the one loaded (the settings changed) is written as a new place. False when writing failed.
    bool save(const QString& fileName);

    // Waiting time after a change on disk before the file is read (editors write in steps).
    static constexpr int kSettleMs = 300;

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
    void report(const QString& message);

    accounts::UsersTable& m_users;
    ActivityDisplay& m_display;
    QString m_fileName;
    QList<accounts::UserRow> m_rowsOnDisk;  // what the file held when last read or written
    Stamp m_stamp;                          // the file then
    bool m_fileTrusted = true;              // it was read whole (or did not exist)
    Stamp m_reportedStamp;                  // the file whose loading error was shown
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
};

}  // namespace korvale::console
