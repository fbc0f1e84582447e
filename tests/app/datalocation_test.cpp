#include "app/datalocation.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::app::chooseDataFolder;

TEST(DataLocation, ProgramFolderWhenItHoldsTheDataOrCanTakeIt) {
    const QTemporaryDir dir;
    const QString program = dir.filePath(QStringLiteral("bin"));
    const QString home = dir.filePath(QStringLiteral("home"));
    QDir().mkpath(program);
    const QString userData = home + QStringLiteral("/korvale");

    // An installed program in a folder it cannot write: the user's data folder.
    EXPECT_EQ(chooseDataFolder(program, false, home), userData);
    // A portable copy: a folder it can write.
    EXPECT_EQ(chooseDataFolder(program, true, home), program);
    // A folder that holds the configuration or the web data keeps it, writable or not.
    QFile ini(program + QStringLiteral("/Korvale.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.close();
    EXPECT_EQ(chooseDataFolder(program, false, home), program);
    QFile::remove(program + QStringLiteral("/Korvale.ini"));
    QDir().mkpath(program + QStringLiteral("/WebServData"));
    EXPECT_EQ(chooseDataFolder(program, false, home), program);
}
