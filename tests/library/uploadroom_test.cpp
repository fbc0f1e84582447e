#include "library/uploadroom.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace korvale::library;

namespace {

void writeBytes(const QString& name, qsizetype size) {
    QDir().mkpath(name.left(name.lastIndexOf(QLatin1Char('/'))));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(QByteArray(size, 'x')), size);
}

}  // namespace

TEST(UploadRoom, ReasonsInOrderOfQuotaThenFloor) {
    constexpr qint64 kMiB = kMegabyte;
    struct Case {
        const char* what;
        qint64 added;
        qint64 used;
        int quota;
        std::optional<qint64> free;
        int floor;
        QByteArray reason;
    };
    const Case cases[] = {
        {"no limits", 100 * kMiB, 0, 0, 0, 0, {}},
        {"within the quota", kMiB / 2, kMiB / 2, 1, 10 * kMiB, 0, {}},
        {"one byte past the quota", kMiB / 2 + 1, kMiB / 2, 1, 10 * kMiB, 0, kQuotaFull},
        {"a negative quota is none", kMiB, kMiB, -1, 10 * kMiB, 0, {}},
        {"the floor kept", kMiB, 0, 0, 3 * kMiB, 2, {}},
        {"below the floor after the upload", kMiB + 1, 0, 0, 3 * kMiB, 2, kDiskFull},
        {"already below the floor", 0, 0, 0, kMiB, 2, kDiskFull},
        {"free room unknown", kMiB, 0, 0, std::nullopt, 2, {}},
        {"both: the quota is named", 2 * kMiB, 0, 1, kMiB, 2, kQuotaFull},
        {"the largest size declared", std::numeric_limits<qint64>::max(), kMiB, 1, kMiB, 0,
         kQuotaFull},
        {"the largest size against the floor", std::numeric_limits<qint64>::max(), 0, 0, kMiB, 1,
         kDiskFull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noRoomReason(c.added, c.used, c.quota, c.free, c.floor), c.reason) << c.what;
    }
}

// A user's folders in every spelling and below, remembered until counted again.
TEST(UploadRoom, UserFoldersAreCountedInEverySpelling) {
    QTemporaryDir dir;
    const QString root = dir.path();
    writeBytes(root + QStringLiteral("/anna/orig/a.jpg"), 1000);
    writeBytes(root + QStringLiteral("/anna/a.jpg"), 100);
    writeBytes(root + QStringLiteral("/ANNA/orig/b.jpg"), 10);
    writeBytes(root + QStringLiteral("/annabel/orig/c.jpg"), 5000);
    writeBytes(root + QStringLiteral("/anna.txt"), 7);
    EXPECT_EQ(userFolderBytes(root, QStringLiteral("Anna")), 1110);

    UserFolderSizes sizes;
    EXPECT_EQ(sizes.size(root, QStringLiteral("anna")), 1110);
    writeBytes(root + QStringLiteral("/anna/orig/d.jpg"), 1);
    EXPECT_EQ(sizes.size(root, QStringLiteral("ANNA")), 1110);  // remembered
    sizes.set(root, QStringLiteral("anna"), 2000);
    EXPECT_EQ(sizes.size(root, QStringLiteral("anna")), 2000);
    EXPECT_EQ(sizes.count(root, QStringLiteral("anna")), 1111);
    EXPECT_EQ(sizes.size(root, QStringLiteral("anna")), 1111);
    EXPECT_GT(freeDiskBytes(root).value_or(0), 0);
}
