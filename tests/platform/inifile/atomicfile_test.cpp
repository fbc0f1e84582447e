#include "platform/inifile/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::inifile::writeFileAtomically;

namespace {

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("users.txt");
    ASSERT_TRUE(writeFileAtomically(path, "first version, longer", false));
    ASSERT_TRUE(writeFileAtomically(path, "second", true));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"users.txt"});
}

TEST(AtomicFile, NewFileWithoutOwnerOnlyIsReadableByOthers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("page.html");
    ASSERT_TRUE(writeFileAtomically(path, "x", false));
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOther);
}

TEST(AtomicFile, TargetThatIsAFolderFailsWithMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    QString error;
    EXPECT_FALSE(writeFileAtomically(dir.filePath("taken"), "x", true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("taken")).isDir());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

}  // namespace
