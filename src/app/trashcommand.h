#pragma once

#include <QString>
#include <QTextStream>

namespace korvale::accounts {
class UsersTable;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::app {

// "--empty-trash [USER]": removes every deletion waiting in the trash of every user folder (or
// of USER's alone) now, whatever its age, with a line for each folder that had some and one for
// the whole (deletions and bytes). Exit status 0; 2 with a line on `err` when USER is neither a
// user nor a folder of the document folder.
int runEmptyTrashCommand(const settings::Settings& settings, accounts::UsersTable& users,
                         const QString& user, QTextStream& out, QTextStream& err);

}  // namespace korvale::app
