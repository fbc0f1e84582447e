/*
 * Empties the trash of one user folder, or of every user folder in the document folder, and
 * reports the result. The folder names are gathered first, by the users table and the folders on
 * disk. Each name is then turned into a UserFolder again and passed to library::emptyTrash, whose
 * counts of entries and bytes are printed for that folder and added to a running total.
 */
#include "app/trashcommand.h"

#include "accounts/userstable.h"
#include "library/galleryfiles.h"
#include "library/trash.h"
#include "library/userfolder.h"
#include "library/userfolders.h"
#include "platform/text/paths.h"
#include "settings/settings.h"

#include <QDir>

namespace korvale::app {

int runEmptyTrashCommand(const settings::Settings& settings, accounts::UsersTable& users,
                         const QString& user, QTextStream& out, QTextStream& err) {
    const QString documentFolder = settings.snapshot()->documentFolder();
    QStringList folders;
    if (!user.isEmpty()) {
        const qsizetype row = users.findUser(user);
        // A name the table finds is taken as the table spells it; an unknown name is kept as
        // given.
        const QString name = row >= 0 ? users.row(row).username : user;
        const std::optional<library::UserFolder> folder =
            library::UserFolder::of(documentFolder, name);
        // A name that is not in the users table passes only when its folder already exists on
        // disk. A name that UserFolder::of rejects fails either way.
        if (!folder || (row < 0 && !folder->exists())) {
            err << "korvale: there is no user or user folder named '" << user << "'" << Qt::endl;
            return 2;
        }
        folders.append(name);
    } else {
        // Without USER, each subfolder is tested by isUserFolder, which is given this lookup in
        // the users table.
        const library::IsUserName isUserName = [&users](const QString& name) {
            return users.findUser(name) >= 0;
        };
        for (const QString& name :
             QDir(documentFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
            if (library::isUserFolder(documentFolder, name, isUserName)) {
                folders.append(name);
            }
        }
    }
    library::EmptiedTrash total;
    for (const QString& name : folders) {
        const std::optional<library::UserFolder> folder =
            library::UserFolder::of(documentFolder, name);
        if (!folder) {
            continue;
        }
        const library::EmptiedTrash emptied = library::emptyTrash(*folder, QDateTime());
        // A folder with nothing removed prints no line, though it still adds zero to the total.
        if (emptied.entries > 0) {
            out << name << ": " << emptied.entries << " deleted file(s), " << emptied.bytes
                << " bytes" << Qt::endl;
        }
        total.entries += emptied.entries;
        total.bytes += emptied.bytes;
    }
    // The total is always printed and the status is 0, even when no folder was found.
    out << "Removed from the trash: " << total.entries << " deleted file(s), " << total.bytes
        << " bytes" << Qt::endl;
    return 0;
}

}  // namespace korvale::app
