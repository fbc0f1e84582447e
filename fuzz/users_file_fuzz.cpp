// libFuzzer target for the users file reader: whatever the bytes, reading ends, every row kept
// fits the table's field limits, and a failed read leaves the table as it was. Also built into
// an ordinary test that replays the corpus.
#include "accounts/passwordhash.h"
#include "accounts/usersfile.h"
#include "accounts/userstable.h"

#include "fuzzcheck.h"

#include <QDir>
#include <QFile>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::accounts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString name =
        QDir::tempPath() + QStringLiteral("/korvale-users-fuzz-%1.txt").arg(::getpid());
    {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            return 0;
        }
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    UsersTable table;
    const QList<UserRow> before = table.rows();
    const UsersFileResult result = loadUsersFile(table, name);
    QFile::remove(name);
    if (result.status != UsersFileResult::Status::Loaded) {
        check(table.rows() == before);
        return 0;
    }
    for (const UserRow& row : table.rows()) {
        check(row.username.size() <= UsersTable::kMaxFieldLength);
        check(row.email.size() <= UsersTable::kMaxFieldLength);
        check(passwordhash::isHash(row.password) ||
              row.password.size() <= UsersTable::kMaxFieldLength);
        check(table.findUser(row.username) >= 0);
    }
    check(table.rows().isEmpty() ? table.currentRow() == -1 : table.currentRow() >= 0);
    return 0;
}
